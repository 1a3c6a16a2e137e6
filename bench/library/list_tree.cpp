// Lists a folder tree with the scan's own folder listing (platform/dir_scan.h) and
// nothing else: what listing alone costs on this system (or under Wine), apart from
// the scan's ordering and publishing. Each folder is opened relative to its parent's
// handle, as the scan does, by THREADS threads sharing one queue.
//
// Usage: list_tree ROOT [THREADS] [REPEAT]
// Prints "ENTRIES SECONDS", the best of REPEAT runs. ROOT is read in the system's
// narrow encoding, so an ASCII path is the portable choice.

#include "platform/dir_scan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qm::platform::EntryKind;
using qm::platform::FolderHandle;

struct Folder {
    std::shared_ptr<const FolderHandle> parent;  // none for the root
    std::string name;
};

class TreeListing {
public:
    explicit TreeListing(std::filesystem::path root) : root_(std::move(root)) {}

    size_t run(unsigned threads)
    {
        queue_.push_back(Folder{});
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i) {
            workers.emplace_back([this] { work(); });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return entries_;
    }

private:
    void work()
    {
        for (;;) {
            std::optional<Folder> folder = next();
            if (!folder) {
                return;
            }
            try {
                list(*folder);
            } catch (...) {
                std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            if (--busy_ == 0 && queue_.empty()) {
                ready_.notify_all();
            }
        }
    }

    // The next folder to list; none once the queue is empty and no folder is being listed.
    std::optional<Folder> next()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || busy_ == 0; });
        if (queue_.empty()) {
            return std::nullopt;
        }
        Folder folder = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        return folder;
    }

    void list(const Folder& folder)
    {
        auto handle = std::make_shared<const FolderHandle>(
            folder.parent ? folder.parent->open_subfolder(folder.name) : FolderHandle::open(root_));
        const auto entries = handle->list();
        std::lock_guard lock(mutex_);
        entries_ += entries.size();
        for (const auto& entry : entries) {
            if (entry.kind == EntryKind::Folder) {
                queue_.push_back(Folder{handle, entry.name});
            }
        }
        ready_.notify_all();
    }

    std::filesystem::path root_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Folder> queue_;
    unsigned busy_ = 0;
    size_t entries_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: list_tree ROOT [THREADS] [REPEAT]\n", stderr);
        return 2;
    }
    const unsigned threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const int repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    size_t entries = 0;
    double best = 0;
    try {
        for (int run = 0; run < repeat; ++run) {
            const auto start = std::chrono::steady_clock::now();
            entries = TreeListing(argv[1]).run(threads);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = run == 0 ? seconds : std::min(best, seconds);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "list_tree: %s\n", error.what());
        return 1;
    }
    std::printf("%zu %.6f\n", entries, best);
    return 0;
}
