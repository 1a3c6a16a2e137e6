// The Windows twin of tests/support/temp_dir.cpp.
#include "tests/support/temp_dir.h"

#include "platform/wide_text_win.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace qm::testing {

// Claims a new folder under the system's temporary path, which the object then owns: write and
// make_folder put things below it, and the destructor deletes it with all its contents.
// create_directory returns false for a folder that already exists, so a name in use leads to
// another random one, and path_ is set only to a folder made here. After 100 such collisions it
// throws.
TempDir::TempDir()
{
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("quillmere-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder in " + platform::utf8_from_path(base));
}

namespace {

// Tests make files read-only; make them writable again so removal reaches everything.
void make_removable(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, error);
    }
}

}  // namespace

TempDir::~TempDir()
{
    // This comes first because Windows refuses to delete a read-only file. Errors from remove_all
    // go into the code and are dropped, so a folder that cannot be removed stays behind silently.
    make_removable(path_);
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const
{
    const auto file = *this / relative;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps "\n" from becoming "\r\n", so read_file gives back the same bytes.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open shows up here too, since writing to an unopened stream sets its fail state.
    if (!out) {
        throw std::runtime_error("cannot write " + platform::utf8_from_path(file));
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
        throw std::runtime_error("cannot read " + platform::utf8_from_path(file));
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, LinkTo kind)
{
    // MinGW's std::filesystem makes no links on Windows.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Windows has separate link types for files and folders, so the caller must say which.
    if (kind == LinkTo::Folder) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        return false;
    }
    // These are the attributes of the link itself, not its target, so a dangling link passes too.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace qm::testing
