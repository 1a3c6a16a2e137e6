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
    Junction,    // a folder junction (Windows) leading to a folder: walked into like one
    FolderLink,  // a symbolic link to a folder: neither walked nor a file
    File,        // everything else, links to files and dangling links included
};

// How a folder's entry stands for something else, as the listing tells it.
enum class LinkForm {
    None,          // it is what it is (a cloud file's placeholder or a deduplicated file included)
    SymbolicLink,  // a symbolic link, to a file or a folder, here or on another volume
    Junction,      // a folder junction or a volume mounted on a folder
};

// What an entry leads to when followed.
enum class LinkTarget { Folder, Other, Nothing };

// The one rule by which both systems' listings tell an entry's kind: a junction is a
// folder of its own place in the tree (it can only lead to a folder, and when it leads
// nowhere it is left for a file, as a dangling link is); a symbolic link to a folder is
// neither walked, which could take the walk anywhere on the machine, nor a file.
constexpr EntryKind entry_kind(LinkForm form, LinkTarget target)
{
    if (target != LinkTarget::Folder) {
        return EntryKind::File;
    }
    switch (form) {
    case LinkForm::None: return EntryKind::Folder;
    case LinkForm::Junction: return EntryKind::Junction;
    case LinkForm::SymbolicLink: return EntryKind::FolderLink;
    }
    return EntryKind::File;
}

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

    // Opens the subfolder `name` of this folder without following a symbolic link (a
    // junction is followed); throws SystemError.
    FolderHandle open_subfolder(const std::string& name) const;

    // Opens the folder that holds this one; throws SystemError. Nothing guarantees that
    // it is the folder this one was opened from (it may have been moved since): compare ids.
    FolderHandle open_parent() const;

    // This folder's id; throws SystemError. A node of 0 means the file system gives no
    // ids (some network shares): such a folder cannot be recognised.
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
