#pragma once
// A file's size and modification time by its path, without opening it: one system
// call, cheap enough to ask of every file of a large library.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qm::platform {

struct FileStat {
    uint64_t size = 0;
    int64_t modified_ns = 0;  // last modification, nanoseconds since the Unix epoch

    friend bool operator==(const FileStat&, const FileStat&) = default;
};

// The facts of the regular file at `path`, links followed; nullopt when nothing is
// there, it is not a regular file or it cannot be looked at.
[[nodiscard]] std::optional<FileStat> stat_file(const std::filesystem::path& path);

}  // namespace qm::platform
