/*
 * Gives a test a uniquely named folder, ways to fill it, and functions to read a file or make a
 * symbolic link. The constructor creates the folder; the destructor restores the owner's
 * permissions throughout it and then deletes it, ignoring errors because a destructor must not
 * throw. Files are written and read in binary, so their bytes stay as given.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <cstdlib>

namespace qm::testing {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer, so `pattern` is the folder's real name only
    // after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

namespace {

// Tests take permissions away from folders; give them back so removal reaches everything.
void make_reachable(const std::filesystem::path& folder)
{
    std::error_code error;
    // This comes before the listing, since a folder without read permission cannot be listed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 error);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // Links are not followed: a target may lie outside the temporary folder, and a link to a
        // parent would recurse without end.
        if (!entry.is_symlink(error) && entry.is_directory(error)) {
            make_reachable(entry.path());
        }
    }
}

}  // namespace

TempDir::~TempDir()
{
    make_reachable(path_);
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const
{
    const auto file = *this / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open shows here too, since writing to an unopened stream sets its error state.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

std::filesystem::path TempDir::make_folder(std::string_view relative) const
{
    const auto folder = *this / relative;
    std::filesystem::create_directories(folder);
    return folder;
}

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, LinkTo kind)
{
    // On POSIX both calls make the same kind of link. Either throws on an error, so this version
    // never returns false.
    if (kind == LinkTo::Folder) {
        std::filesystem::create_directory_symlink(target, link);
    } else {
        std::filesystem::create_symlink(target, link);
    }
    return true;
}

}  // namespace qm::testing
