#pragma once
// Reading an HTTP Range header against a file of known size.

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace qm::documents {

// `length` bytes starting at `first`; never empty, never past the file's end.
struct ByteRange {
    uint64_t first = 0;
    uint64_t length = 0;

    uint64_t last() const { return first + length - 1; }
    bool operator==(const ByteRange&) const = default;
};

enum class RangeVerdict {
    Whole,          // no usable Range header: send the whole file
    Partial,        // send the ranges
    Unsatisfiable,  // a malformed bytes range set, or one with no range within the file
};

struct RangeRequest {
    RangeVerdict verdict = RangeVerdict::Whole;
    // In ascending order, overlapping and touching ranges merged into one.
    std::vector<ByteRange> ranges;

    bool operator==(const RangeRequest&) const = default;
};

// A header in another unit than bytes is ignored (Whole); a bytes range set that is
// malformed, or none of whose ranges lies within the file, is Unsatisfiable. Ranges
// that start past the end are dropped, and ends past the end are cut back to the
// last byte.
RangeRequest parse_range_header(std::string_view header, uint64_t size);

std::ostream& operator<<(std::ostream& out, const RangeRequest& request);

}  // namespace qm::documents
