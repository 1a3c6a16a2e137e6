#pragma once
// Fixture trees for the library tests, built in a temporary folder from one line each.

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qm::testing {

// Builds each entry under `temp`: "a/b.pdf" is an empty file, "a/b/" a folder, and
// "a/link -> target" a symbolic link to `target` (taken as written, so relative to the link).
inline void build_tree(const TempDir& temp, const std::vector<std::string>& entries)
{
    for (const std::string& entry : entries) {
        if (auto arrow = entry.find(" -> "); arrow != std::string::npos) {
            const auto link = temp / entry.substr(0, arrow);
            std::filesystem::create_directories(link.parent_path());
            std::filesystem::create_symlink(entry.substr(arrow + 4), link);
        } else if (entry.ends_with('/')) {
            temp.make_folder(entry);
        } else {
            temp.write(entry);
        }
    }
}

// The roots as the page sends them: each relative root under `temp`, in slash form.
inline std::vector<std::string> roots_under(const TempDir& temp, const std::vector<std::string>& relative)
{
    std::vector<std::string> roots;
    for (const std::string& root : relative) {
        roots.push_back(path_text(temp / root));
    }
    return roots;
}

}  // namespace qm::testing
