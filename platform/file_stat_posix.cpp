#include "platform/file_stat.h"

#include <sys/stat.h>

namespace qm::platform {

std::optional<FileStat> stat_file(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // No file system here keeps a file's content only in a cloud: every file is local.
    return FileStat{info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0,
                    static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                    Residence::Local};
}

}  // namespace qm::platform
