/*
 * Turns the text of a Range header and a file size into the ascending, separate spans to send, or
 * into a verdict that leaves none. The text is cut at commas; read_bounds checks an item's syntax
 * without knowing the file, and within then fits the result to the size. The two failures differ:
 * an item that cannot be read rejects the whole set, while one outside the file is only dropped.
 * What remains is sorted and merged.
 */
#include "documents/byte_ranges.h"

#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace qm::documents {

namespace {

// Three forms share these fields: "5-9" sets first and last_or_suffix, "5-" sets first and
// open_end, and "-5" leaves first absent, with last_or_suffix as the number of bytes wanted from
// the end.
struct RangeBounds {
    std::optional<uint64_t> first;  // absent for a suffix range
    uint64_t last_or_suffix = 0;
    bool open_end = false;
};

std::optional<RangeBounds> read_bounds(std::string_view text)
{
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view left = text.substr(0, dash);
    const std::string_view right = text.substr(dash + 1);
    RangeBounds bounds;
    if (left.empty()) {
        auto suffix = decimal_number(right);
        if (!suffix) {
            return std::nullopt;
        }
        bounds.last_or_suffix = *suffix;
        return bounds;
    }
    bounds.first = decimal_number(left);
    if (!bounds.first) {
        return std::nullopt;
    }
    if (right.empty()) {
        bounds.open_end = true;
        return bounds;
    }
    auto last = decimal_number(right);
    if (!last || *last < *bounds.first) {
        return std::nullopt;
    }
    bounds.last_or_suffix = *last;
    return bounds;
}

std::optional<ByteRange> within(const RangeBounds& bounds, uint64_t size)
{
    // Without this test a suffix range on an empty file would give a span of length 0, whose
    // last() wraps round.
    if (size == 0) {
        return std::nullopt;
    }
    if (!bounds.first) {
        if (bounds.last_or_suffix == 0) {
            return std::nullopt;
        }
        // A suffix longer than the file means all of it: 500 asked of 200 bytes gives first 0 and
        // length 200.
        const uint64_t length = std::min(bounds.last_or_suffix, size);
        return ByteRange{size - length, length};
    }
    if (*bounds.first >= size) {
        return std::nullopt;
    }
    const uint64_t last = bounds.open_end ? size - 1 : std::min(bounds.last_or_suffix, size - 1);
    return ByteRange{*bounds.first, last - *bounds.first + 1};
}

}  // namespace

RangeRequest parse_range_header(std::string_view header, uint64_t size)
{
    header = trim_blanks(header);
    const size_t equals = header.find('=');
    if (equals == std::string_view::npos || !equal_ascii_case_blind(trim_blanks(header.substr(0, equals)), "bytes")) {
        return {};
    }
    std::vector<ByteRange> ranges;
    std::string_view rest = header.substr(equals + 1);
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view item = trim_blanks(rest.substr(0, comma));
        // The list syntax allows empty elements between commas.
        if (!item.empty()) {
            auto bounds = read_bounds(item);
            if (!bounds) {
                return {RangeVerdict::Unsatisfiable, {}};
            }
            if (auto range = within(*bounds, size)) {
                ranges.push_back(*range);
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (ranges.empty()) {
        return {RangeVerdict::Unsatisfiable, {}};
    }

    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged{ranges.front()};
    for (size_t i = 1; i < ranges.size(); ++i) {
        ByteRange& back = merged.back();
        const ByteRange& next = ranges[i];
        // last() is below the file size, so adding 1 cannot overflow. Touching spans join too:
        // 0-99 and 100-149 become 0-149. The max keeps the farther end when next lies inside back,
        // as 20-30 does in 0-99.
        if (next.first <= back.last() + 1) {
            back.length = std::max(back.last(), next.last()) - back.first + 1;
        } else {
            merged.push_back(next);
        }
    }
    return {RangeVerdict::Partial, std::move(merged)};
}

std::ostream& operator<<(std::ostream& out, const RangeRequest& request)
{
    switch (request.verdict) {
    case RangeVerdict::Whole:
        return out << "whole";
    case RangeVerdict::Unsatisfiable:
        return out << "unsatisfiable";
    case RangeVerdict::Partial:
        break;
    }
    out << "partial";
    for (const auto& range : request.ranges) {
        out << " " << range.first << "-" << range.last();
    }
    return out;
}

}  // namespace qm::documents
