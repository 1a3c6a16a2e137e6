#pragma once
// The library subsystem's state: the scan, its status, the published library and the
// index file that keeps it for the next run.

#include "library/file_details.h"
#include "library/index_file.h"
#include "library/library_roots.h"
#include "library/published_library.h"
#include "library/scan.h"
#include "library/scan_status.h"
#include "library/skipped_names.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm::library {

// A published library taken out of the service: it is freed, and the memory it held
// given back to the system, when this goes, which its holder lets happen after the
// data lock is released, since freeing a large library takes a while.
class Discarded {
public:
    Discarded() = default;
    // The library's details refer to it, and go first.
    explicit Discarded(std::shared_ptr<const PublishedLibrary> library,
                       std::shared_ptr<const LibraryDetails> details = {})
        : library_(std::move(library)), details_(std::move(details))
    {
    }
    Discarded(Discarded&&) = default;
    Discarded& operator=(Discarded&& other) noexcept;
    ~Discarded();

private:
    std::shared_ptr<const PublishedLibrary> library_;
    std::shared_ptr<const LibraryDetails> details_;
};

enum class ScanStart { Unforced, Forced };
enum class ScanAnswer { NoRoots, Ready, Started };

// Where the details of the library in memory stand: there is no library, its pass is on
// its way, or they are there.
enum class DetailsState { None, Gathering, Ready };

struct DetailsNow {
    DetailsState state = DetailsState::None;
    std::string library_token;  // empty when there is no library
    std::shared_ptr<const LibraryDetails> details;  // set when Ready
    // The roots as they are now, read in the same hold of the lock; null for a service
    // that is not told them, for which every path lies under them.
    std::shared_ptr<const LibraryRoots> roots;

    // Whether what was learned of the file at `path` may be served or saved: a file under
    // none of the roots is forgotten from the moment they change, whatever library stands.
    [[nodiscard]] bool under_roots(std::string_view path) const { return !roots || roots->hold(path); }
};

// A library and the token that names it, taken together.
struct CurrentLibrary {
    std::shared_ptr<const PublishedLibrary> library;
    std::string token;
};

class LibraryService {
public:
    // How a scan builds the library; scan_library but in tests that need to hold a
    // scan on its way.
    using Scanner = std::function<ScanResult(const std::vector<std::string>& roots, const ScanObserver& observer)>;
    // Told of each library's details once they are there, on the pass's thread, with no
    // lock held; a library replaced meanwhile is never told of.
    using DetailsListener = std::function<void(const LibraryDetails& details)>;
    // The roots to scan, read with the data lock held, so that a change of the roots
    // and the drop of the library that goes with it are seen together.
    using RootsNow = std::function<std::vector<std::string>()>;
    // How the service follows the roots: `now` reads them (as RootsNow), and
    // `forget_outside` removes what was learned of the files under none of them, run on
    // a thread of the service's own with no lock held after each change of the roots.
    struct RootsWatch {
        RootsNow now;
        std::function<void(const LibraryRoots& roots)> forget_outside;
    };

    // `data_lock` is the program's one lock, which also guards the settings record:
    // the service holds it only for short in-memory work and for loading the index
    // file, never while walking folders or writing a file.
    LibraryService(std::mutex& data_lock, std::filesystem::path index_file, Scanner scanner = scan_library,
                   DetailsListener on_details = {}, RootsWatch roots = {});
    // Waits for a scan, a details pass or a forgetting on its way, which refer to the service.
    ~LibraryService();
    LibraryService(const LibraryService&) = delete;
    LibraryService& operator=(const LibraryService&) = delete;

    // Starts a scan of the roots on a thread of its own, unless they are none, or a
    // library is present and the start is not forced, or a scan is on its way already
    // (then Started, as for the new one).
    ScanAnswer start_scan(ScanStart start, const RootsNow& roots);
    // Blocks until no scan is on its way, its index file written, no details pass and no
    // forgetting.
    void wait_for_scans();

    ScanStatus status() const;
    // What the last scan that published left out.
    SkippedNames skipped_names() const;

    // The library result, with a reference of the caller's own: the one in memory when
    // it is present, else the index file's, which then becomes the result; null when
    // there is neither.
    std::shared_ptr<const PublishedLibrary> result();
    // The same, with the token that names it; an empty token when there is none.
    CurrentLibrary current();

    // The details of the library in memory. Each library published or read from the index
    // file gets a pass of its own in the background, which a newer library makes moot.
    DetailsNow details() const;

    // Replaces the result by `library` as the next publication, and writes it to the
    // index file after the lock is released.
    void publish(PublishedLibrary library, SkippedNames skipped = {});

    // Takes the result out; the caller holds the data lock.
    [[nodiscard]] Discarded take_result_while_locked();
    // How many results have been published in this run.
    uint64_t publications() const;
    // Whether a result is in memory, without reading the index file.
    bool holds_result() const;

    // Starts forgetting what was learned of the files under none of the roots, the caller
    // holding the data lock in which it changed them. Changes that come while one
    // forgetting is on its way make it run once more, with the roots as they are then, so
    // that no forgetting by older roots runs after one by newer roots.
    void roots_changed_while_locked();

private:
    void scan(std::vector<std::string> roots);
    void end_failed_scan();
    // Names `library`, the new result, and starts its details pass; under the data lock.
    void adopt_while_locked(std::shared_ptr<const PublishedLibrary> library);
    void gather_details(std::shared_ptr<const PublishedLibrary> library, std::string token);
    // The roots as they are now, made anew only when they changed; under the data lock.
    std::shared_ptr<const LibraryRoots> roots_while_locked() const;
    void forget_outside_roots();
    // Counts a thread of the service's own; it ends with thread_ended().
    void start_thread(std::function<void()> work);
    void thread_ended();
    // Publishes under the lock and returns the publication's number and the library replaced.
    uint64_t publish_while_locked(std::shared_ptr<const PublishedLibrary> library, const SkippedNames& skipped,
                                  Discarded& replaced);

    std::mutex& data_lock_;
    IndexFile index_file_;
    const Scanner scanner_;
    const DetailsListener on_details_;
    const RootsWatch roots_watch_;
    // Tells this run's library tokens from another run's, whose page may still be open.
    const uint32_t run_id_;

    // Guarded by data_lock_. A published result is never changed, only replaced or
    // dropped; null means absent.
    ScanStatus status_;
    std::shared_ptr<const PublishedLibrary> result_;
    uint64_t publications_ = 0;
    SkippedNames skipped_;
    // The result's token and details; the details are null while its pass is on its way.
    std::string token_;
    uint64_t tokens_made_ = 0;
    std::shared_ptr<const LibraryDetails> details_;
    // The roots last read; a cache, made anew when the roots read differ.
    mutable std::shared_ptr<const LibraryRoots> roots_;
    // Whether a forgetting is on its way, and whether the roots changed since it read them.
    bool forgetting_ = false;
    bool forget_again_ = false;

    // The scan and details threads on their way, guarded by scans_lock_. It may be taken
    // while the data lock is held (a details pass starts under it), never the other way.
    std::mutex scans_lock_;
    std::condition_variable scans_done_;
    int running_scans_ = 0;
};

}  // namespace qm::library
