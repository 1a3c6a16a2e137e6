#pragma once

#include <filesystem>
#include <string_view>

namespace qm::testing {

// A fresh folder under the system's temporary folder, removed with everything in it
// (unreadable subfolders included) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Creates a file (and its missing folders) holding `content`.
    std::filesystem::path write(std::string_view relative, std::string_view content = {}) const;
    std::filesystem::path make_folder(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);

}  // namespace qm::testing
