#pragma once
// A file's size and modification time by its path, without opening it: one system
// call, cheap enough to ask of every file of a large library.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qm::platform {

// Where a file's content is: on this machine, or only with a cloud service that
// fetches it as soon as anything reads it (an online-only file of OneDrive and the
// like), which a look at the file's facts alone does not do.
enum class Residence { Local, OnlineOnly };

struct FileStat {
    uint64_t size = 0;
    int64_t modified_ns = 0;  // last modification, nanoseconds since the Unix epoch
    Residence residence = Residence::Local;

    friend bool operator==(const FileStat&, const FileStat&) = default;
};

// The facts of the regular file at `path`, links followed; nullopt when nothing is
// there, it is not a regular file or it cannot be looked at. Never opens the file,
// so that an online-only one stays online.
[[nodiscard]] std::optional<FileStat> stat_file(const std::filesystem::path& path);

}  // namespace qm::platform
