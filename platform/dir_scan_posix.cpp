#include "platform/dir_scan.h"

#include "platform/platform.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace qm::platform {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A handle holds a descriptor, or this once it has been moved from.
constexpr FolderHandle::Native no_descriptor = -1;

int descriptor(FolderHandle::Native native)
{
    return static_cast<int>(native);
}

// The kind of an entry whose listing type is a link or unknown.
EntryKind kind_from_metadata(int folder, const char* name, unsigned char listed_type)
{
    struct stat info {};
    if (listed_type != DT_LNK) {
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return EntryKind::File;  // gone meanwhile or unreadable: nothing to walk
        }
        if (S_ISDIR(info.st_mode)) {
            return EntryKind::Folder;
        }
        if (!S_ISLNK(info.st_mode)) {
            return EntryKind::File;
        }
    }
    // A link: its target decides; a dangling one counts as a file.
    LinkTarget target = LinkTarget::Nothing;
    if (::fstatat(folder, name, &info, 0) == 0) {
        target = S_ISDIR(info.st_mode) ? LinkTarget::Folder : LinkTarget::Other;
    }
    return entry_kind(LinkForm::SymbolicLink, target);
}

// Closes a listing stream when it goes out of scope.
struct ListingCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

}  // namespace

FolderHandle FolderHandle::open(const std::filesystem::path& path)
{
    const int opened = ::open(path.c_str(), folder_flags);
    if (opened < 0) {
        throw SystemError("open", errno, path.string());
    }
    return FolderHandle(opened);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : native_(std::exchange(other.native_, no_descriptor)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        if (native_ != no_descriptor) {
            ::close(descriptor(native_));
        }
        native_ = std::exchange(other.native_, no_descriptor);
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (native_ != no_descriptor) {
        ::close(descriptor(native_));
    }
}

FolderHandle FolderHandle::open_subfolder(const std::string& name) const
{
    const int opened = ::openat(descriptor(native_), name.c_str(), folder_flags | O_NOFOLLOW);
    if (opened < 0) {
        throw SystemError("openat", errno, name);
    }
    return FolderHandle(opened);
}

FolderHandle FolderHandle::open_parent() const
{
    const int opened = ::openat(descriptor(native_), "..", folder_flags);
    if (opened < 0) {
        throw SystemError("openat", errno, "..");
    }
    return FolderHandle(opened);
}

FolderId FolderHandle::id() const
{
    struct stat info {};
    if (::fstat(descriptor(native_), &info) != 0) {
        throw SystemError("fstat", errno);
    }
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::vector<FolderEntry> FolderHandle::list() const
{
    // The stream takes a descriptor of its own, so this handle stays usable for
    // opening subfolders after the listing is closed.
    int own = ::fcntl(descriptor(native_), F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        throw SystemError("fcntl", errno);
    }
    std::unique_ptr<DIR, ListingCloser> listing(::fdopendir(own));
    if (!listing) {
        int error = errno;
        ::close(own);
        throw SystemError("fdopendir", error);
    }
    ::rewinddir(listing.get());  // the copy shares the handle's position
    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) {
                throw SystemError("readdir", errno);
            }
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        EntryKind kind = EntryKind::File;
        switch (entry->d_type) {
        case DT_DIR: kind = EntryKind::Folder; break;
        case DT_LNK:
        case DT_UNKNOWN: kind = kind_from_metadata(descriptor(native_), name, entry->d_type); break;
        default: break;
        }
        entries.push_back({name, kind});
    }
    return entries;
}

}  // namespace qm::platform
