/*
 * Chooses what path() returns: the given file with its mode cleared, or a /proc entry under root.
 */
#include "tests/documents/unreadable_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qm::testing {

UnreadableFile::UnreadableFile(const std::filesystem::path& file)
{
    ::chmod(file.c_str(), 0);
    if (::geteuid() != 0) {
        path_ = file;
        return;
    }
    const std::filesystem::path kernel_file = "/proc/sys/vm/compact_memory";
    std::error_code error;
    // With `error` passed, a failed lookup yields false instead of throwing, leaving path_ empty.
    if (std::filesystem::exists(kernel_file, error) && ::access(kernel_file.c_str(), R_OK) != 0) {
        path_ = kernel_file;
    }
}

UnreadableFile::~UnreadableFile() = default;

}  // namespace qm::testing
