#pragma once
// What the file system says of each file of a published library, its size and its
// modification time, taken by a pass over the flat list after the library is published.

#include "library/published_library.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::library {

struct FileDetail {
    // -1 when the file could not be looked at: gone, no longer a regular file, or refused.
    int64_t size = -1;
    int64_t modified_ms = 0;  // milliseconds since the Unix epoch, rounded down

    bool is_known() const { return size >= 0; }
    friend bool operator==(const FileDetail&, const FileDetail&) = default;
};

// The details of one library, in the order of its flat list, and the way from a path
// back to its place there. Never changed once made.
class LibraryDetails {
public:
    // Looks at every file of `library`'s flat list, on up to `threads` threads. A library
    // without the scan's form has no flat list, and so no details. `library_token` tells
    // this library from every other one the program publishes.
    static LibraryDetails gather(std::shared_ptr<const PublishedLibrary> library, std::string library_token,
                                 unsigned threads);

    const std::string& library_token() const { return token_; }
    size_t size() const { return details_.size(); }
    const FileDetail& operator[](size_t index) const { return details_[index]; }
    // The flat list's indices, in order, of the files whose content only a cloud service
    // holds until something reads them (platform::Residence): the page reads none of them
    // on its own.
    const std::vector<uint32_t>& online_only() const { return online_only_; }
    // The path of the flat list's entry `index`, as the library gives it.
    std::string path(size_t index) const;
    // Where the flat list holds `path`, compared exactly; nullopt when it does not.
    [[nodiscard]] std::optional<uint32_t> find(std::string_view path) const;
    // Whether what was kept of the file at `path`, as it was then, still stands: the file
    // is in the library and has not changed since (a file that could not be looked at
    // keeps what it had).
    [[nodiscard]] bool still_holds(std::string_view path, const FileDetail& then) const
    {
        const auto index = find(path);
        return index && (!details_[*index].is_known() || details_[*index] == then);
    }

private:
    LibraryDetails(std::shared_ptr<const PublishedLibrary> library, std::string token);
    bool entry_is(uint32_t index, std::string_view path) const;

    // Kept, since the paths are its texts.
    std::shared_ptr<const PublishedLibrary> library_;
    const CompactLibrary* compact_ = nullptr;
    std::string token_;
    std::vector<FileDetail> details_;
    std::vector<uint32_t> online_only_;
    // An open-addressed table of flat-list indices by their path's hash, a power of two
    // long and never more than half full; empty_slot marks a free slot.
    static constexpr uint32_t empty_slot = UINT32_MAX;
    std::vector<uint32_t> slots_;
};

}  // namespace qm::library
