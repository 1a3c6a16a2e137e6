/*
 * Checks how parse_range_header reads a Range header for a file of a given size. Each case pairs a
 * header and a size with the full request expected, built by one of three small helpers: the whole
 * file, nothing satisfiable, or a list of parts. The expected lists are in ascending order with
 * overlapping and touching ranges merged, so the order and the merging are tested along with the
 * numbers.
 */
#include "documents/byte_ranges.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <limits>

namespace qm::documents {
namespace {

struct RangeCase {
    std::string name;
    std::string header;
    uint64_t size;
    RangeRequest expected;
};

// GoogleTest prints the parameter of a failing case through this, so the message shows the header
// and size.
std::ostream& operator<<(std::ostream& out, const RangeCase& c)
{
    return out << c.name << ": \"" << c.header << "\" of " << c.size << " bytes";
}

// The default request, expected where the header is no byte range at all: another unit, no unit or
// no equals sign.
RangeRequest whole()
{
    return {};
}
RangeRequest unsatisfiable()
{
    return {RangeVerdict::Unsatisfiable, {}};
}
// Each pair is a first byte and a length, not a first and a last byte: "bytes=0-99" is {0, 100}.
RangeRequest partial(std::vector<ByteRange> ranges)
{
    return {RangeVerdict::Partial, std::move(ranges)};
}

class ParseRangeHeader : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParseRangeHeader, Reads)
{
    const auto& c = GetParam();
    EXPECT_EQ(parse_range_header(c.header, c.size), c.expected);
}

// At this size a last byte sits at huge - 1, so adding to a position or length without care would
// wrap round.
const uint64_t huge = std::numeric_limits<uint64_t>::max();

// A range that is well-formed but beyond the file is dropped and the others stay, while a
// malformed one makes the whole set unsatisfiable. An end past the file is cut back: 990-5000 of
// 1000 bytes leaves 1000 - 990 = 10. Merging counts shared bytes once: 0-10 and 5-20 cover 0 to
// 20, so 21 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRangeHeader,
    ::testing::Values(
        RangeCase{"first bytes", "bytes=0-99", 1000, partial({{0, 100}})},
        RangeCase{"one byte", "bytes=5-5", 1000, partial({{5, 1}})},
        RangeCase{"open end", "bytes=900-", 1000, partial({{900, 100}})},
        RangeCase{"suffix", "bytes=-100", 1000, partial({{900, 100}})},
        RangeCase{"suffix longer than the file", "bytes=-5000", 1000, partial({{0, 1000}})},
        RangeCase{"end past the file is cut back", "bytes=990-5000", 1000, partial({{990, 10}})},
        RangeCase{"last byte", "bytes=999-999", 1000, partial({{999, 1}})},
        RangeCase{"unit in capitals, blanks around", "  Bytes = 0-1 , 3-4 ", 10, partial({{0, 2}, {3, 2}})},
        RangeCase{"several, put in order", "bytes=50-59,0-9", 100, partial({{0, 10}, {50, 10}})},
        RangeCase{"overlapping ones merged", "bytes=0-10,5-20", 100, partial({{0, 21}})},
        RangeCase{"touching ones merged", "bytes=0-9,10-19", 100, partial({{0, 20}})},
        RangeCase{"contained one merged", "bytes=0-50,10-20", 100, partial({{0, 51}})},
        RangeCase{"empty list elements skipped", "bytes=,0-1,,", 10, partial({{0, 2}})},
        RangeCase{"unsatisfiable one dropped", "bytes=0-1,500-600", 100, partial({{0, 2}})},
        RangeCase{"start at the end", "bytes=1000-", 1000, unsatisfiable()},
        RangeCase{"empty suffix", "bytes=-0", 1000, unsatisfiable()},
        RangeCase{"any range of an empty file", "bytes=0-", 0, unsatisfiable()},
        RangeCase{"suffix of an empty file", "bytes=-10", 0, unsatisfiable()},
        RangeCase{"number too large to hold", "bytes=99999999999999999999999-", 1000, unsatisfiable()},
        RangeCase{"huge end cut back", "bytes=0-99999999999999999999999", 1000, partial({{0, 1000}})},
        RangeCase{"largest file", "bytes=-1", huge, partial({{huge - 1, 1}})},
        RangeCase{"end before start", "bytes=10-5", 1000, unsatisfiable()},
        RangeCase{"other unit", "items=0-5", 1000, whole()},
        RangeCase{"no unit", "=0-5", 1000, whole()},
        RangeCase{"no equals sign", "bytes 0-5", 1000, whole()},
        RangeCase{"no dash", "bytes=5", 1000, unsatisfiable()},
        RangeCase{"dash alone", "bytes=-", 1000, unsatisfiable()},
        RangeCase{"negative start", "bytes=--5", 1000, unsatisfiable()},
        RangeCase{"letters", "bytes=a-b", 1000, unsatisfiable()},
        RangeCase{"no ranges at all", "bytes=", 1000, unsatisfiable()},
        RangeCase{"one bad range spoils the set", "bytes=0-5,x", 1000, unsatisfiable()},
        RangeCase{"blank inside a number", "bytes=1 0-20", 1000, unsatisfiable()}),
    testing::CaseName());

}  // namespace
}  // namespace qm::documents
