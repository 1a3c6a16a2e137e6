#pragma once
// Listing folders for the library scan. A folder is opened relative to its parent's
// open handle, so a deep tree never resolves long paths again, and each entry's kind
// comes from the listing itself; metadata is looked at only where the listing cannot
// tell (an unknown type, or a symbolic link whose target decides).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

enum class EntryKind {
    Folder,      // a real folder: walked into
    FolderLink,  // a symbolic link to a folder: neither walked nor a file
    File,        // everything else, links to files and dangling links included
};

struct FolderEntry {
    std::string name;
    EntryKind kind;
};

// What tells one folder from every other on the machine while it exists (a device
// and a node number), so that a folder reached another way can be recognised.
struct FolderId {
    uint64_t device = 0;
    uint64_t node = 0;
    bool operator==(const FolderId&) const = default;
};

// An open folder. Move-only; the handle is closed when the object goes.
class FolderHandle {
public:
    // Opens the folder at `path`, following a link there; throws SystemError.
    static FolderHandle open(const std::filesystem::path& path);

    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // Opens the subfolder `name` of this folder without following a link; throws SystemError.
    FolderHandle open_subfolder(const std::string& name) const;

    // Opens the folder that holds this one; throws SystemError. Nothing guarantees that
    // it is the folder this one was opened from (it may have been moved since): compare ids.
    FolderHandle open_parent() const;

    // This folder's id; throws SystemError.
    FolderId id() const;

    // The folder's entries in the order the file system lists them, without "." and "..";
    // throws SystemError when the listing cannot be read.
    std::vector<FolderEntry> list() const;

    // The system's own handle for an open folder (a descriptor on POSIX, a HANDLE on
    // Windows; both fit), as a number that only the platform's file reads. A plain
    // value rather than a hidden object, so that the scan, which opens a great many
    // folders, allocates nothing more for each.
    using Native = std::intptr_t;

private:
    explicit FolderHandle(Native native) : native_(native) {}
    Native native_;
};

}  // namespace qm::platform
