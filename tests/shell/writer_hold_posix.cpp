/*
 * Holds a file by an exclusive flock on its own descriptor, which lasts until the destructor
 * closes it.
 */
#include "tests/shell/writer_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace qm::testing {

WriterHold::WriterHold(const std::filesystem::path& file)
    : handle_(::open(file.c_str(), O_RDONLY | O_CLOEXEC))
{
    // Without LOCK_NB, flock waits for another holder instead of failing.
    if (handle_ < 0 || ::flock(static_cast<int>(handle_), LOCK_EX) != 0) {
        throw std::runtime_error("cannot lock " + file.string());
    }
}

WriterHold::~WriterHold()
{
    ::close(static_cast<int>(handle_));
}

}  // namespace qm::testing
