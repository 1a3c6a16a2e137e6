/*
 * Runs library scans and details passes on detached threads and keeps the published library, its
 * token, its details and the scan status under a data lock that the caller lends. A scan publishes
 * its result under that lock and writes the index file after releasing it; when no result is
 * present, current() loads the index file instead. Both ways pass through adopt_while_locked,
 * which makes a new token and starts a details pass, whose outcome is kept only if that token
 * still stands. Methods named while_locked need the data lock held by their caller. A count of
 * running threads lets the destructor wait for them.
 */
#include "library/library_service.h"

#include "library/scan_notes.h"
#include "platform/memory.h"

#include <cstdio>
#include <exception>
#include <random>
#include <thread>
#include <utility>

namespace qm::library {

namespace {

// Starts each token of this service, so that one handed out by an earlier run is unlikely to match
// although the counter begins again.
uint32_t new_run_id()
{
    std::random_device source;
    return source();
}

}  // namespace

Discarded& Discarded::operator=(Discarded&& other) noexcept
{
    // The old contents move to a local whose destructor runs on return, so a replaced library is
    // released like any other.
    Discarded old(std::move(*this));
    library_ = std::move(other.library_);
    details_ = std::move(other.details_);
    return *this;
}

Discarded::~Discarded()
{
    // The details go before the memory is returned; left to the member's own destructor, they
    // would be freed too late for that. Other holders of the shared pointers still keep their
    // objects alive.
    details_.reset();
    if (library_) {
        library_.reset();
        // Without this the heap would keep what the library held, and a later scan on
        // another thread would not reuse it.
        platform::return_free_memory();
    }
}

LibraryService::LibraryService(std::mutex& data_lock, std::filesystem::path index_file, Scanner scanner,
                               DetailsListener on_details, RootsWatch roots)
    : data_lock_(data_lock),
      index_file_(std::move(index_file)),
      scanner_(std::move(scanner)),
      on_details_(std::move(on_details)),
      roots_watch_(std::move(roots)),
      run_id_(new_run_id())
{
}

LibraryService::~LibraryService()
{
    // The threads are detached and use a bare `this`, so the members must outlive them.
    wait_for_scans();
}

// `roots_now` runs under the data lock and must not take it. Missing roots are answered first,
// even when a result is present. A forced start during a scan begins no second one: it answers
// Started, and the running scan keeps the roots it was given.
ScanAnswer LibraryService::start_scan(ScanStart start, const RootsNow& roots_now)
{
    std::lock_guard lock(data_lock_);
    std::vector<std::string> roots = roots_now();
    if (roots.empty()) {
        return ScanAnswer::NoRoots;
    }
    if (start == ScanStart::Unforced && result_ && result_->is_present()) {
        return ScanAnswer::Ready;
    }
    if (status_.is_scanning) {
        return ScanAnswer::Started;
    }
    // Set before the thread exists, so a second call sees the scan at once.
    status_.is_scanning = true;
    status_.done = false;
    status_.total_files = 0;
    try {
        start_thread([this, roots = std::move(roots)]() mutable { scan(std::move(roots)); });
    } catch (...) {
        // No thread will clear the flag now; left set, it would keep later calls from starting a
        // scan.
        status_.is_scanning = false;
        throw;
    }
    return ScanAnswer::Started;
}

// Counts the thread before it exists, so wait_for_scans cannot see zero while one is starting.
// Details and forgetting passes count too, not just scans. `work` must let no exception out, since
// that would end the process.
void LibraryService::start_thread(std::function<void()> work)
{
    {
        std::lock_guard scans(scans_lock_);
        ++running_scans_;
    }
    try {
        std::thread([this, work = std::move(work)] {
            work();
            thread_ended();
        }).detach();
    } catch (...) {
        thread_ended();
        throw;
    }
}

void LibraryService::thread_ended()
{
    // Notified under the lock: once it is released, the service may be gone.
    std::lock_guard scans(scans_lock_);
    --running_scans_;
    scans_done_.notify_all();
}

// Must not be called with the data lock held: the threads take that lock before they end.
void LibraryService::wait_for_scans()
{
    std::unique_lock scans(scans_lock_);
    scans_done_.wait(scans, [&] { return running_scans_ == 0; });
}

ScanStatus LibraryService::status() const
{
    std::lock_guard lock(data_lock_);
    return status_;
}

SkippedNames LibraryService::skipped_names() const
{
    std::lock_guard lock(data_lock_);
    return skipped_;
}

uint64_t LibraryService::publications() const
{
    std::lock_guard lock(data_lock_);
    return publications_;
}

// Unlike current(), this never reads the index file, and it also counts a result that is not
// present, such as an empty object.
bool LibraryService::holds_result() const
{
    std::lock_guard lock(data_lock_);
    return result_ != nullptr;
}

std::shared_ptr<const PublishedLibrary> LibraryService::result()
{
    return current().library;
}

CurrentLibrary LibraryService::current()
{
    CurrentLibrary current;
    bool loaded_compact = false;
    // Declared outside the lock's scope, so the old library is freed after the lock is released.
    Discarded replaced;
    {
        // The index file is read under the lock, so that a result published meanwhile
        // is never replaced by the file's older content.
        std::lock_guard lock(data_lock_);
        if (result_ && result_->is_present()) {
            current = {result_, token_};
        } else if (auto loaded = index_file_.read()) {
            loaded_compact = loaded->is_compact();
            replaced = Discarded(std::exchange(result_, std::make_shared<const PublishedLibrary>(std::move(*loaded))),
                                 std::exchange(details_, nullptr));
            // Makes the new token, so it has to come before token_ is copied into the answer.
            adopt_while_locked(result_);
            current = {result_, token_};
        }
    }
    if (loaded_compact) {
        // What reading the file took, its text above all, goes back to the system.
        platform::return_free_memory();
    }
    return current;
}

DetailsNow LibraryService::details() const
{
    std::lock_guard lock(data_lock_);
    if (!result_) {
        DetailsNow none;
        none.roots = roots_while_locked();
        return none;
    }
    return {details_ ? DetailsState::Ready : DetailsState::Gathering, token_, details_, roots_while_locked()};
}

// Hands out the same object until the list of roots changes, order included, so the normalized
// forms are not rebuilt for each call. It writes the cached roots_ although const, hence the need
// for the lock.
std::shared_ptr<const LibraryRoots> LibraryService::roots_while_locked() const
{
    if (!roots_watch_.now) {
        return nullptr;
    }
    std::vector<std::string> now = roots_watch_.now();
    if (!roots_ || roots_->given() != now) {
        roots_ = std::make_shared<const LibraryRoots>(std::move(now));
    }
    return roots_;
}

void LibraryService::roots_changed_while_locked()
{
    // Without the roots, nothing tells which files are outside them.
    if (!roots_watch_.forget_outside || !roots_watch_.now) {
        return;
    }
    // One pass runs at a time. However many changes arrive during it, they only set this flag, and
    // one further pass covers them all.
    if (forgetting_) {
        forget_again_ = true;
        return;
    }
    forgetting_ = true;
    try {
        start_thread([this] { forget_outside_roots(); });
    } catch (const std::exception& failure) {
        forgetting_ = false;
        // The routes serve nothing of those files all the same; the next scan removes them.
        std::fprintf(stderr, "What was learned of the files outside the roots could not be removed: %s\n",
                     failure.what());
    }
}

void LibraryService::forget_outside_roots()
{
    for (;;) {
        std::shared_ptr<const LibraryRoots> roots;
        {
            std::lock_guard lock(data_lock_);
            // Cleared in the same hold of the lock that reads the roots: a later change sets it
            // again and is not lost.
            forget_again_ = false;
            roots = roots_while_locked();
        }
        try {
            roots_watch_.forget_outside(*roots);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "What was learned of the files outside the roots could not be removed: %s\n",
                         failure.what());
        } catch (...) {
            std::fputs("What was learned of the files outside the roots could not be removed: unknown exception\n",
                       stderr);
        }
        std::lock_guard lock(data_lock_);
        // Checked and ended under one lock; otherwise a change in between would count on a pass
        // that was already leaving.
        if (!forget_again_) {
            forgetting_ = false;
            return;
        }
    }
}

Discarded LibraryService::take_result_while_locked()
{
    // No token made here is empty, so a details pass still running finds a mismatch and drops its
    // details.
    token_.clear();
    return Discarded(std::exchange(result_, nullptr), std::exchange(details_, nullptr));
}

void LibraryService::adopt_while_locked(std::shared_ptr<const PublishedLibrary> library)
{
    // Run id 7 and the third token give "7.3"; the dot keeps 1 and 23 apart from 12 and 3.
    token_ = std::to_string(run_id_) + "." + std::to_string(++tokens_made_);
    try {
        start_thread([this, library = std::move(library), token = token_]() mutable {
            gather_details(std::move(library), std::move(token));
        });
    } catch (const std::exception& failure) {
        // The library stands without details: nothing of a file can be saved until the next one.
        std::fprintf(stderr, "The details pass of the library could not start: %s\n", failure.what());
    }
}

void LibraryService::gather_details(std::shared_ptr<const PublishedLibrary> library, std::string token)
{
    try {
        const bool listed = library->is_compact();
        auto details = std::make_shared<const LibraryDetails>(LibraryDetails::gather(library, token, listing_workers()));
        // Lets go of the library before the listener runs; is_compact was asked earlier for that
        // reason.
        library.reset();
        {
            std::lock_guard lock(data_lock_);
            if (token_ != token) {
                return;  // replaced or dropped meanwhile
            }
            details_ = details;
        }
        // A library without a flat list says nothing of which files are gone.
        if (listed && on_details_) {
            // Called without the data lock, so a newer library may already have been published by
            // now.
            on_details_(*details);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "The details pass of the library failed: %s\n", failure.what());
    } catch (...) {
        std::fputs("The details pass of the library failed with an unknown exception\n", stderr);
    }
}

// The number is taken under the same lock as the swap, so a higher one means published later. If 5
// reaches the index file before 4, the write of 4 is skipped. The old library goes to the caller's
// `replaced`, to be freed outside the lock.
uint64_t LibraryService::publish_while_locked(std::shared_ptr<const PublishedLibrary> library,
                                              const SkippedNames& skipped, Discarded& replaced)
{
    replaced = Discarded(std::exchange(result_, library), std::exchange(details_, nullptr));
    adopt_while_locked(std::move(library));
    skipped_ = skipped;
    return ++publications_;
}

void LibraryService::publish(PublishedLibrary library, SkippedNames skipped)
{
    auto published = std::make_shared<const PublishedLibrary>(std::move(library));
    Discarded replaced;
    uint64_t publication = 0;
    {
        std::lock_guard lock(data_lock_);
        publication = publish_while_locked(published, skipped, replaced);
    }
    index_file_.write(*published, publication);
}

void LibraryService::scan(std::vector<std::string> roots)
{
    try {
        ScanObserver observer;
        observer.progress = [&](int64_t count, const std::string& file_name) {
            std::lock_guard lock(data_lock_);
            status_.total_files = count;
            status_.current_file = file_name;
        };
        observer.organizing = [&] {
            std::lock_guard lock(data_lock_);
            status_.current_file = organizing_text;
        };
        // Runs without the data lock, which the observer's callbacks take.
        ScanResult scanned = scanner_(roots, observer);
        auto published = std::make_shared<const PublishedLibrary>(std::move(scanned.library));
        uint64_t publication = 0;
        {
            // This scope frees the old library after the lock is released but before the index
            // file is written.
            Discarded replaced;
            {
                std::lock_guard lock(data_lock_);
                // The status and the result change together, so whoever sees the scan done also
                // finds its library.
                status_.is_scanning = false;
                status_.done = true;
                status_.total_files = scanned.total_files;
                publication = publish_while_locked(published, scanned.skipped, replaced);
            }
        }
        if (auto line = skipped_names_line(scanned.skipped)) {
            std::fputs(line->c_str(), stderr);
        }
        index_file_.write(*published, publication);
        published.reset();
        // What the walk used is free now; without this the heap would keep it.
        platform::return_free_memory();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "The scan failed and the library stays as it was: %s\n", failure.what());
        end_failed_scan();
    } catch (...) {
        std::fputs("The scan failed with an unknown exception and the library stays as it was\n", stderr);
        end_failed_scan();
    }
}

// Leaves the result, token and publication count alone. `done` therefore means that the scan
// ended, not that it succeeded.
void LibraryService::end_failed_scan()
{
    // The status must not claim a scan forever: the page stops waiting and a later
    // start can begin a new scan.
    std::lock_guard lock(data_lock_);
    status_.is_scanning = false;
    status_.done = true;
}

}  // namespace qm::library
