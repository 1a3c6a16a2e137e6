#include "library/scan.h"

#include "library/listing_pool.h"
#include "library/tree_order.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/dir_scan.h"
#include "platform/platform.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

namespace qm::library {

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FolderEntry;

constexpr char separator = fs::path::preferred_separator;

// Joins `name` to the folder's path `path`.
void append_name(std::string& path, std::string_view name)
{
    if (path.empty() || path.back() != separator) {
        path += separator;
    }
    path += name;
}

bool is_folder(EntryKind kind)
{
    return kind == EntryKind::Folder || kind == EntryKind::Junction;
}

// Folders the walk goes into: real folders and junctions whose names have a text form.
bool is_walked(const FolderEntry& entry)
{
    return is_folder(entry.kind) && is_valid_utf8(entry.name);
}

struct FolderIdHash {
    size_t operator()(const platform::FolderId& id) const noexcept
    {
        return std::hash<uint64_t>{}(id.node * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

// The walk keeps open at most this many handles of folders below read_ahead_depth,
// those of the deepest folders it is in.
constexpr size_t kept_handles = 16;

// Walks each root's folders top-down, depth first, with a stack of its own rather than
// the thread's, so that no depth of folders can exhaust it; what it holds grows with
// the depth and the listings in reach, and a folder's path is written out only for a
// folder that holds PDF files.
class Walk {
public:
    Walk(const ScanObserver& observer, CompactLibrary& library)
        : observer_(observer),
          library_(library),
          pool_(listing_workers(), is_walked, [this](const platform::FolderId& id) { return first_visit(id); })
    {
    }

    void walk_root(const std::string& root)
    {
        if (platform::path_kind(path_from_utf8(root)) == platform::PathKind::Missing) {
            return;
        }
        const std::string normal = normal_path(root);
        walked_.clear();
        auto listing = pool_.root(normal);
        pool_.wait(*listing);
        if (!listing->readable()) {  // not a folder, or not readable: nothing from this root
            return;
        }
        walked_.insert(listing->id());
        path_ = normal;
        enter(std::move(listing), CompactLibrary::root, utf8_of(path_from_utf8(normal).filename()), 0);
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            auto& subfolders = top.listing->subfolders();
            if (top.next == subfolders.size()) {
                leave();
                continue;
            }
            // Taken from its parent, so that a listing goes as soon as the walk leaves it.
            std::shared_ptr<Listing> subfolder = std::move(subfolders[top.next++]);
            if (subfolder->read_by_pool()) {
                pool_.wait(*subfolder);
            } else if (top.handle) {
                pool_.read_below(*subfolder, *top.handle);
            } else {
                continue;  // the parent could not be opened again: its subfolders are left out
            }
            // An unreadable folder is left out with everything below it, and so is one
            // walked already, reached again through a junction (or a junction's folder
            // reached again as itself).
            if (subfolder->readable() && first_visit(subfolder->id())) {
                walked_.insert(subfolder->id());
                const size_t parent_length = path_.size();
                const uint32_t node = library_.child_folder(top.node, subfolder->name());
                append_name(path_, subfolder->name());
                const std::string& name = subfolder->name();
                enter(std::move(subfolder), node, name, parent_length);
            }
        }
    }

    int64_t count() const { return count_; }
    const SkippedNames& skipped() const { return skipped_; }

    // Whether the folder of `id` is yet to be walked under the present root; a folder
    // without an id is never taken for another. Asked on the scan's thread alone.
    bool first_visit(const platform::FolderId& id) const { return id.node == 0 || !walked_.contains(id); }

private:
    struct Frame {
        std::shared_ptr<Listing> listing;
        uint32_t node = CompactLibrary::root;
        size_t parent_length = 0;  // of path_ without this folder's name
        size_t next = 0;       // of listing's subfolders, the next to walk
        // Below read_ahead_depth: the folder's handle while it is among the kept ones, and its id.
        std::shared_ptr<const platform::FolderHandle> handle;
        platform::FolderId id;
    };

    // Makes `listing`, read and readable, the folder the walk is in, and adds its files.
    void enter(std::shared_ptr<Listing> listing, uint32_t node, const std::string& folder_name, size_t parent_length)
    {
        std::optional<uint32_t> place;  // made for the folder's first PDF file
        for (const FolderEntry& entry : listing->entries()) {
            if (entry.kind == EntryKind::File && ends_with_ascii_case_blind(entry.name, ".pdf")) {
                if (!is_valid_utf8(entry.name)) {
                    ++skipped_.files;
                    continue;
                }
                if (!place) {
                    std::string prefix = path_;
                    append_name(prefix, {});
                    place = library_.add_place(separators_as_slashes(std::move(prefix)), folder_name);
                }
                add_file(entry.name, *place, node);
            } else if (is_folder(entry.kind) && !is_valid_utf8(entry.name)) {
                ++skipped_.folders;
            }
        }
        Frame& frame = frames_.emplace_back();
        frame.listing = std::move(listing);
        frame.node = node;
        frame.parent_length = parent_length;
        frame.handle = frame.listing->take_handle();
        // The last folders read ahead hold no handle for their subfolders, which the walk
        // reads itself: it opens such a folder again, down from the root.
        if (frames_.size() == read_ahead_depth && !frame.listing->subfolders().empty()) {
            frame.handle = open_down(frames_.size() - 1);
        }
        if (frame.handle) {
            frame.id = frame.handle->id();
            if (frames_.size() > kept_handles) {
                frames_[frames_.size() - 1 - kept_handles].handle.reset();
            }
        }
    }

    // Goes back to the parent of the folder the walk is in.
    void leave()
    {
        Frame left = std::move(frames_.back());
        frames_.pop_back();
        path_.resize(left.parent_length);
        if (frames_.empty()) {
            return;
        }
        Frame& parent = frames_.back();
        if (!parent.handle && frames_.size() >= read_ahead_depth) {
            parent.handle = reopen(left.handle.get(), frames_.size() - 1);
            if (!parent.handle) {
                parent.next = parent.listing->subfolders().size();
            }
        }
    }

    // The folder at frames_[index], opened from the root by the names on the way; null
    // when that fails.
    std::shared_ptr<const platform::FolderHandle> open_down(size_t index) const
    {
        try {
            auto folder = platform::FolderHandle::open(path_from_utf8(frames_.front().listing->name()));
            for (size_t k = 1; k <= index; ++k) {
                folder = folder.open_subfolder(frames_[k].listing->name());
            }
            return std::make_shared<const platform::FolderHandle>(std::move(folder));
        } catch (const platform::SystemError&) {
            return nullptr;
        }
    }

    // The handle of the folder at frames_[index], whose own was closed: opened from its
    // subfolder's `below` when that one still holds it, else down from the root, and null
    // when the folder is no longer where the walk found it.
    std::shared_ptr<const platform::FolderHandle> reopen(const platform::FolderHandle* below, size_t index) const
    {
        const platform::FolderId wanted = frames_[index].id;
        try {
            if (below != nullptr) {
                auto parent = below->open_parent();
                if (parent.id() == wanted) {
                    return std::make_shared<const platform::FolderHandle>(std::move(parent));
                }
            }
            auto folder = open_down(index);
            if (folder && folder->id() == wanted) {
                return folder;
            }
        } catch (const platform::SystemError&) {
        }
        return nullptr;
    }

    void add_file(const std::string& name, uint32_t place, uint32_t node)
    {
        library_.add_file(node, name, place);
        ++count_;
        if (count_ % progress_step == 0 && observer_.progress) {
            observer_.progress(count_, name);
        }
    }

    const ScanObserver& observer_;
    CompactLibrary& library_;
    ListingPool pool_;
    std::vector<Frame> frames_;  // from the root's folder down to the folder the walk is in
    std::string path_;           // the path of the folder the walk is in
    // The folders walked under the present root, so that a junction, which may lead
    // anywhere up or across the tree, takes the walk into no folder twice.
    std::unordered_set<platform::FolderId, FolderIdHash> walked_;
    int64_t count_ = 0;
    SkippedNames skipped_;
};

}  // namespace

unsigned listing_workers()
{
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

std::string normal_path(std::string_view root)
{
    // MinGW's library knows no network share (\\server\share) as a root name and
    // would fold its leading pair of separators into one: the share is normalized from
    // its second separator on and given back the first.
    const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    if (platform::path_style() == platform::PathStyle::Windows && root.size() > 2 && is_separator(root[0]) &&
        is_separator(root[1]) && !is_separator(root[2])) {
        return separator + normal_path(root.substr(1));
    }
    fs::path path = path_from_utf8(root).lexically_normal();
    // A drive named alone ("D:") would be the folder the process is in on that drive.
    if (path.has_root_name() && !path.has_root_directory() && path.relative_path().empty()) {
        path += fs::path::preferred_separator;
    }
    std::string text = utf8_of(path);
    const std::string top = utf8_of(path.root_path());
    while (text.size() > top.size() && !text.empty() && text.back() == separator) {
        text.pop_back();
    }
    if (text.size() > 1 && text == std::string(text.size(), separator)) {
        text = top.empty() ? std::string(1, separator) : top;
    }
    return text;
}

ScanResult scan_library(const std::vector<std::string>& roots, const ScanObserver& observer)
{
    ScanResult result;
    {
        Walk walk(observer, result.library);
        for (const std::string& root : roots) {
            walk.walk_root(root);
        }
        result.total_files = walk.count();
        result.skipped = walk.skipped();
    }
    if (observer.organizing) {
        observer.organizing();
    }
    result.library.prune_and_order(listing_workers());
    return result;
}

}  // namespace qm::library
