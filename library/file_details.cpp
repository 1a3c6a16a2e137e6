/*
 * Gathers size and modification time for each entry of a library's flat list, then builds a hash
 * table leading from a path back to its index. Threads share the looking through an atomic counter
 * and write only to their own entries; the online-only list and the table are built by the calling
 * thread once they have finished. Lookups hash the whole path, while the table was filled from
 * prefix and name, so both must give the same hash.
 */
#include "library/file_details.h"

#include "base/paths.h"
#include "platform/file_stat.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qm::library {

namespace {

// FNV-1a, over the pieces of a path as if they were one text.
struct PathHash {
    uint64_t value = 14695981039346656037ull;
    // The state carries over between calls: adding "a/" and then "b" gives the same value as
    // adding "a/b".
    PathHash& add(std::string_view text)
    {
        for (unsigned char c : text) {
            value = (value ^ c) * 1099511628211ull;
        }
        return *this;
    }
};

// A thread's share is taken a block at a time, so that a slow folder holds up one block only.
constexpr size_t block_entries = 512;

int64_t milliseconds_of(int64_t nanoseconds)
{
    using namespace std::chrono;
    // Floor, not truncation, so times before the epoch round down too: -1,500,000 ns becomes -2
    // ms, not -1.
    return floor<milliseconds>(std::chrono::nanoseconds(nanoseconds)).count();
}

}  // namespace

// Reads library_, not the parameter, which has been moved from by then; this needs library_
// declared before compact_.
LibraryDetails::LibraryDetails(std::shared_ptr<const PublishedLibrary> library, std::string token)
    : library_(std::move(library)), compact_(library_ ? library_->compact() : nullptr), token_(std::move(token))
{
}

LibraryDetails LibraryDetails::gather(std::shared_ptr<const PublishedLibrary> library, std::string library_token,
                                      unsigned threads)
{
    LibraryDetails made(std::move(library), std::move(library_token));
    if (made.compact_ == nullptr) {
        return made;
    }
    const auto& flat = made.compact_->flat();
    const auto& places = made.compact_->places();
    // Entries start as size -1 and time 0, and a file whose stat fails keeps these.
    made.details_.resize(flat.size());
    // One element a file, so that the threads write apart.
    std::vector<uint8_t> online_only(flat.size(), 0);

    std::atomic<size_t> next_block{0};
    const auto look = [&] {
        std::string path;
        for (;;) {
            const size_t first = next_block.fetch_add(block_entries);
            if (first >= flat.size()) {
                return;
            }
            for (size_t i = first; i < std::min(flat.size(), first + block_entries); ++i) {
                path.assign(places[flat[i].place].prefix).append(flat[i].name);
                if (auto stat = platform::stat_file(path_from_utf8(path))) {
                    made.details_[i] = FileDetail{static_cast<int64_t>(stat->size), milliseconds_of(stat->modified_ns)};
                    online_only[i] = stat->residence == platform::Residence::OnlineOnly;
                }
            }
        }
    };
    // The calling thread works too, hence the -1. With 1300 files and 8 threads there are 1300 /
    // 512 + 1 = 3 blocks, so 2 helpers start.
    const size_t helpers = std::min<size_t>(std::max(threads, 1u), flat.size() / block_entries + 1) - 1;
    std::vector<std::jthread> helping;
    for (size_t i = 0; i < helpers; ++i) {
        helping.emplace_back(look);
    }
    look();
    // Destroying the jthreads joins them; nothing they write may be read before this.
    helping.clear();
    for (uint32_t i = 0; i < flat.size(); ++i) {
        if (online_only[i] != 0) {
            made.online_only_.push_back(i);
        }
    }

    // 1300 files need at least 2600 slots and get 4096. An empty list still gets one free slot, so
    // that probing ends.
    size_t capacity = 1;
    while (capacity < flat.size() * 2) {
        capacity *= 2;
    }
    made.slots_.assign(capacity, empty_slot);
    for (uint32_t i = 0; i < flat.size(); ++i) {
        size_t slot = PathHash{}.add(places[flat[i].place].prefix).add(flat[i].name).value & (capacity - 1);
        // Linear probing, wrapping at the end. Should a path occur twice, find meets the lower
        // index first, as it was inserted first.
        while (made.slots_[slot] != empty_slot) {
            slot = (slot + 1) & (capacity - 1);
        }
        made.slots_[slot] = i;
    }
    return made;
}

std::string LibraryDetails::path(size_t index) const
{
    const auto& entry = compact_->flat()[index];
    return std::string(compact_->places()[entry.place].prefix).append(entry.name);
}

bool LibraryDetails::entry_is(uint32_t index, std::string_view path) const
{
    const auto& entry = compact_->flat()[index];
    const std::string_view prefix = compact_->places()[entry.place].prefix;
    // The lengths are compared first, and the path is matched in two parts without joining prefix
    // and name.
    return path.size() == prefix.size() + entry.name.size() && path.starts_with(prefix) &&
           path.substr(prefix.size()) == entry.name;
}

std::optional<uint32_t> LibraryDetails::find(std::string_view path) const
{
    // No table exists when the library had no flat list; the mask below needs at least one slot.
    if (slots_.empty()) {
        return std::nullopt;
    }
    const size_t mask = slots_.size() - 1;
    // Ends at the first free slot, which the half-empty table guarantees. Entries sharing a slot
    // are told apart by comparing the path itself.
    for (size_t slot = PathHash{}.add(path).value & mask; slots_[slot] != empty_slot; slot = (slot + 1) & mask) {
        if (entry_is(slots_[slot], path)) {
            return slots_[slot];
        }
    }
    return std::nullopt;
}

}  // namespace qm::library
