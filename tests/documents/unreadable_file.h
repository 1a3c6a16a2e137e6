#pragma once
// A file that exists but that this process cannot open for reading while the object
// lives. POSIX: its read permission taken away, or for the superuser, who reads any
// file, a kernel file without a read bit. Windows: such a kernel file under Wine.

#include <filesystem>
#include <optional>

namespace qm::testing {

class UnreadableFile {
public:
    explicit UnreadableFile(const std::filesystem::path& file);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    // nullopt when there is no such file here.
    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
};

}  // namespace qm::testing
