#pragma once

#include "base/paths.h"

#include <filesystem>
#include <string>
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
    // `relative` is UTF-8 text, as every name in the tests.
    std::filesystem::path operator/(std::string_view relative) const { return path_ / path_from_utf8(relative); }

    // Creates a file (and its missing folders) holding `content`.
    std::filesystem::path write(std::string_view relative, std::string_view content = {}) const;
    std::filesystem::path make_folder(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);

enum class LinkTo { File, Folder };

// Makes `link` a symbolic link to `target`, taken as written (so a relative target is
// relative to the link). False when this system makes none: Windows without the right
// to make links, or Wine, which answers success and makes nothing.
[[nodiscard]] bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, LinkTo kind);

// Skips the rest of the test when no link could be made.
#define QM_LINK_OR_SKIP(target, link, kind)                                              \
    do {                                                                                 \
        if (!::qm::testing::make_link(target, link, kind)) {                             \
            GTEST_SKIP() << "this system makes no symbolic links";                       \
        }                                                                                \
    } while (false)

// A path as the program writes the paths it finds on the disk: UTF-8, with forward slashes.
inline std::string path_text(const std::filesystem::path& path)
{
    return separators_as_slashes(utf8_of(path));
}

}  // namespace qm::testing
