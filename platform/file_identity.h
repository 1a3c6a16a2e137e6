#pragma once
// Which file a path names: the same identity means the same file, whatever it is
// called, so a file deleted or replaced under an open handle is known.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qm::platform {

struct FileIdentity {
    uint64_t device = 0;  // the volume
    uint64_t index = 0;   // the file on it

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path`, links followed; nullopt when nothing is there or
// it cannot be looked at.
[[nodiscard]] std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace qm::platform
