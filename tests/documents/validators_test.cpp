/*
 * Checks three things HTTP caching rests on: dates written from Unix seconds and read back, the
 * matching of a tag against a header's list, and the tag made from a file's facts. Dates and lists
 * are table-driven: a case struct carries the test's name, the input and, where it varies, the
 * expected answer, and one test body runs for each row. The tag test instead compares altered
 * copies of one set of facts. The cases share no state, so a row can be added or removed alone.
 */
#include "documents/validators.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace qm::documents {
namespace {

struct DateCase {
    std::string name;
    int64_t seconds;
    std::string text;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const DateCase& c)
{
    return out << c.name << ": " << c.seconds << " = " << c.text;
}

class HttpDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(HttpDate, WritesAndReadsBack)
{
    const auto& c = GetParam();
    EXPECT_EQ(http_date(c.seconds), c.text);
    // Reads the expected text, not the output of http_date, so a mistake shared by writer and
    // reader cannot cancel out.
    EXPECT_EQ(parse_http_date(c.text), c.seconds);
}

// The rows sit on the edges of calendar arithmetic: 2000 is a leap year because 400 divides it,
// 1767225599 is the last second before 2026, and 4102444800 is beyond 2147483647, the largest
// signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(Cases, HttpDate,
                         ::testing::Values(DateCase{"epoch", 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                                           DateCase{"the standard's example", 784111777,
                                                    "Sun, 06 Nov 1994 08:49:37 GMT"},
                                           DateCase{"leap day", 951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                                           DateCase{"end of a year", 1767225599, "Wed, 31 Dec 2025 23:59:59 GMT"},
                                           DateCase{"past 2038", 4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"}),
                         testing::CaseName());

struct BadDateCase {
    std::string name;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const BadDateCase& c)
{
    return out << c.name << ": " << c.text;
}

class HttpDateRefuses : public ::testing::TestWithParam<BadDateCase> {};

TEST_P(HttpDateRefuses, Text)
{
    // A refusal is an empty optional, not 0, since 0 is a valid answer: the epoch.
    EXPECT_EQ(parse_http_date(GetParam().text), std::nullopt);
}

// The last six rows each spoil one part or leave out the text. 31 February would pass a plain
// check for days 1 to 31, so the month's length has to count.
INSTANTIATE_TEST_SUITE_P(Cases, HttpDateRefuses,
                         ::testing::Values(BadDateCase{"obsolete RFC 850 form", "Sunday, 06-Nov-94 08:49:37 GMT"},
                                           BadDateCase{"asctime form", "Sun Nov  6 08:49:37 1994"},
                                           BadDateCase{"unknown month", "Sun, 06 Foo 1994 08:49:37 GMT"},
                                           BadDateCase{"no such day", "Sun, 31 Feb 1994 08:49:37 GMT"},
                                           BadDateCase{"hour out of range", "Sun, 06 Nov 1994 24:49:37 GMT"},
                                           BadDateCase{"other zone", "Sun, 06 Nov 1994 08:49:37 CET"},
                                           BadDateCase{"letters for digits", "Sun, 0x Nov 1994 08:49:37 GMT"},
                                           BadDateCase{"empty", ""}),
                         testing::CaseName());

struct TagCase {
    std::string name;
    std::string list;
    bool matches;
};

std::ostream& operator<<(std::ostream& out, const TagCase& c)
{
    return out << c.name << ": " << c.list;
}

class TagList : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagList, MatchesTheTag)
{
    // The quotes belong to the tag itself, so the bare 1-2-3 in the table must not match.
    EXPECT_EQ(tag_list_matches(GetParam().list, "\"1-2-3\""), GetParam().matches);
}

// Spaces around the star are skipped, and a W/ prefix does not prevent a match: the comparison is
// the weak one.
INSTANTIATE_TEST_SUITE_P(Cases, TagList,
                         ::testing::Values(TagCase{"the tag", "\"1-2-3\"", true},
                                           TagCase{"any", " * ", true},
                                           TagCase{"weak form", "W/\"1-2-3\"", true},
                                           TagCase{"in a list", "\"x\", \"1-2-3\"", true},
                                           TagCase{"another tag", "\"1-2-4\"", false},
                                           TagCase{"unquoted", "1-2-3", false},
                                           TagCase{"empty", "", false}),
                         testing::CaseName());

TEST(EntityTag, ChangesWithEachFactOfTheFile)
{
    const platform::FileFacts facts{platform::FileKind::Regular, 100, 1'700'000'000'123'456'789, 42};
    const std::string tag = entity_tag(facts);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    auto resized = facts;
    resized.size = 101;
    auto touched = facts;
    // One nanosecond is enough to change the tag, so the time may not be rounded to seconds on its
    // way in.
    touched.modified_ns += 1;
    auto replaced = facts;
    replaced.identity = 43;
    EXPECT_NE(entity_tag(resized), tag);
    EXPECT_NE(entity_tag(touched), tag);
    EXPECT_NE(entity_tag(replaced), tag);
}

}  // namespace
}  // namespace qm::documents
