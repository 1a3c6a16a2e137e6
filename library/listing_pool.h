#pragma once
// Folder listings read ahead by worker threads while the scan consumes them in
// walk order. Listing is most of a scan's time and mostly waiting on the file system,
// so several listings in flight shorten it; the walk itself, and with it the order of
// the tree, the flat list and the progress reports, stays on the scan's thread.
//
// Every listing read ahead keeps its parent's handle open until it is read, so the
// handles held stay within a few for each level read ahead. From read_ahead_depth on
// nothing is read ahead, and no listing holds a handle: the walk reads each folder
// itself through its parent's handle (read_below), keeping the handles it still needs
// in a bounded set of its own, whatever the depth.

#include "platform/dir_scan.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::library {

class ListingPool;

// Listings of folders less deep than this (the root's folder is at 0) are read ahead.
inline constexpr size_t read_ahead_depth = 32;

// One folder's listing, read by a worker or by the scan itself.
class Listing {
public:
    const std::string& name() const { return name_; }
    // Read by the pool (wait), or by the walk through its parent's handle (read_below).
    bool read_by_pool() const { return depth_ < read_ahead_depth; }
    bool readable() const { return readable_; }
    const std::vector<platform::FolderEntry>& entries() const { return entries_; }
    // The folder's id, once it is readable.
    const platform::FolderId& id() const { return id_; }
    // The listings of the entries for which the pool's `walked` test held, in listing order.
    std::vector<std::shared_ptr<Listing>>& subfolders() { return subfolders_; }
    // A listing read by read_below hands the walk its own open handle: the walk opens
    // its subfolders through it.
    std::shared_ptr<const platform::FolderHandle> take_handle() { return std::move(handle_); }

private:
    friend class ListingPool;
    enum class State { Waiting, Reading, Read };

    std::shared_ptr<const platform::FolderHandle> parent;   // null for a root and from read_ahead_depth on
    std::shared_ptr<const platform::FolderHandle> handle_;  // from read_ahead_depth on, for the walk
    std::string name_;                                     // or the root's path
    size_t depth_ = 0;
    // A junction's folder, which is never read ahead: see ListingPool.
    bool junction_ = false;
    State state = State::Waiting;                          // guarded by the pool's mutex
    bool readable_ = false;
    platform::FolderId id_;
    std::exception_ptr failure;  // anything but an unreadable folder, rethrown to the scan
    std::vector<platform::FolderEntry> entries_;
    std::vector<std::shared_ptr<Listing>> subfolders_;
};

class ListingPool {
public:
    // `walked` tells which entries are folders the walk goes into.
    using WalkedTest = bool (*)(const platform::FolderEntry&);
    // Whether the walk has yet to walk the folder of this id.
    using FirstVisit = std::function<bool(const platform::FolderId&)>;

    // A junction may lead back up the tree, so no junction's folder is read ahead: the
    // walk reads it itself when it comes to it, and it is listed only when
    // `first_visit`, asked on the walk's thread alone, says so; else it is unreadable.
    ListingPool(unsigned workers, WalkedTest walked, FirstVisit first_visit);
    ~ListingPool();  // stops and joins the workers
    ListingPool(const ListingPool&) = delete;
    ListingPool& operator=(const ListingPool&) = delete;

    // Starts reading the folder at `path` (UTF-8) and, as they come, the folders below it.
    std::shared_ptr<Listing> root(const std::string& path);

    // Waits until `listing`, one read_by_pool(), has been read; reads it on this thread
    // when no worker has taken it yet, so that waiting never depends on the workers. A
    // failure other than an unreadable folder (memory, say) is thrown here, on the scan's thread.
    void wait(Listing& listing);

    // Reads `listing`, one not read_by_pool(), on this thread through `parent`, the
    // handle of the folder that holds it; failures as wait's.
    void read_below(Listing& listing, const platform::FolderHandle& parent);

private:
    void read(Listing& listing, const platform::FolderHandle* parent);
    void work();

    WalkedTest walked_;
    FirstVisit first_visit_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable read_done_;
    std::deque<std::shared_ptr<Listing>> queue_;  // the newest first: depth first, like the walk
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace qm::library
