/*
 * Reads folder listings on worker threads and on the thread that asks for them, through one shared
 * routine, read. A read publishes its result under the mutex and queues the subfolders it found,
 * so each finished listing feeds the workers the next level down. The state Waiting, Reading,
 * Read, changed under the mutex for listings that workers can reach, lets just one thread claim a
 * listing. A root is not queued: the first wait on it reads it and so sets the workers going.
 */
#include "library/listing_pool.h"

#include "base/paths.h"
#include "platform/platform.h"

namespace qm::library {

ListingPool::ListingPool(unsigned workers, WalkedTest walked, FirstVisit first_visit)
    : walked_(walked), first_visit_(std::move(first_visit))
{
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

ListingPool::~ListingPool()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that a worker about to sleep cannot miss it between testing its
        // condition and waiting. Listings still queued are dropped unread.
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

std::shared_ptr<Listing> ListingPool::root(const std::string& path)
{
    auto listing = std::make_shared<Listing>();
    listing->name_ = path;
    return listing;
}

void ListingPool::wait(Listing& listing)
{
    std::unique_lock lock(mutex_);
    if (listing.state == Listing::State::Waiting) {
        // Claims the listing before the lock is released. Its queue entry may remain; the worker
        // that pops it sees the state and passes over it.
        listing.state = Listing::State::Reading;
        lock.unlock();
        read(listing, listing.parent.get());
    } else {
        read_done_.wait(lock, [&] { return listing.state == Listing::State::Read; });
    }
    if (listing.failure) {
        std::rethrow_exception(listing.failure);
    }
}

void ListingPool::read_below(Listing& listing, const platform::FolderHandle& parent)
{
    listing.state = Listing::State::Reading;  // never queued, so no worker looks at it
    read(listing, &parent);
    if (listing.failure) {
        std::rethrow_exception(listing.failure);
    }
}

void ListingPool::read(Listing& listing, const platform::FolderHandle* parent)
{
    std::vector<std::shared_ptr<Listing>> subfolders;
    // With a depth limit of 32, a folder at depth 30 has subfolders at 31, which get its handle
    // and are queued; one at depth 31 has subfolders at 32, which get neither.
    const size_t below = listing.depth_ + 1;
    try {
        auto folder = std::make_shared<const platform::FolderHandle>(
            parent ? parent->open_subfolder(listing.name_)
                   : platform::FolderHandle::open(path_from_utf8(listing.name_)));
        // Lets go of the parent's handle as soon as this folder is open; it closes when the last
        // subfolder sharing it has done so.
        listing.parent.reset();
        try {
            listing.id_ = folder->id();
        } catch (const platform::SystemError&) {
            // No id: a folder that cannot be told from another, walked wherever it is met.
        }
        // A junction to a folder walked already is left out, as an unreadable folder is.
        if (!listing.junction_ || first_visit_(listing.id_)) {
            listing.entries_ = folder->list();
            listing.readable_ = true;
            for (const auto& entry : listing.entries_) {
                if (walked_(entry)) {
                    auto subfolder = std::make_shared<Listing>();
                    if (below < read_ahead_depth) {
                        subfolder->parent = folder;  // the subfolder opens relative to this folder
                    }
                    subfolder->name_ = entry.name;
                    subfolder->depth_ = below;
                    subfolder->junction_ = entry.kind == platform::EntryKind::Junction;
                    subfolders.push_back(std::move(subfolder));
                }
            }
            if (listing.depth_ >= read_ahead_depth) {
                listing.handle_ = std::move(folder);
            }
        }
    } catch (const platform::SystemError&) {
        listing.parent.reset();  // unreadable: left out with everything below it
    } catch (...) {
        listing.parent.reset();
        listing.failure = std::current_exception();
        subfolders.clear();
    }
    // A copy, because once the state is Read the walk may change the listing's own vector while
    // the local one is still used below.
    listing.subfolders_ = subfolders;
    const bool ahead = below < read_ahead_depth;
    {
        std::lock_guard lock(mutex_);
        listing.state = Listing::State::Read;
        if (ahead) {
            // Pushed so that the first subfolder comes out first, as the walk wants it.
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
                // Left Waiting, a junction is read by the thread that calls wait, which keeps
                // first_visit_ off the workers.
                if (!(*it)->junction_) {
                    queue_.push_front(*it);
                }
            }
        }
    }
    // All listings share this condition, so every waiter is woken and checks its own listing's
    // state.
    read_done_.notify_all();
    if (ahead && !subfolders.empty()) {
        work_ready_.notify_all();
    }
}

void ListingPool::work()
{
    for (;;) {
        // Declared outside the lock's block, so a last reference is released after the mutex is.
        std::shared_ptr<Listing> listing;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            listing = std::move(queue_.front());
            queue_.pop_front();
            if (listing->state != Listing::State::Waiting) {
                continue;  // the scan read it itself
            }
            listing->state = Listing::State::Reading;
        }
        read(*listing, listing->parent.get());
    }
}

}  // namespace qm::library
