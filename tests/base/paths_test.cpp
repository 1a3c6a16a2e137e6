/*
 * Checks the conversions between UTF-8 text and file system paths, and the test of whether a text
 * is short enough to be a path. The first tests send the same names through both conversions, in
 * memory and then by way of real folders in a temporary directory. The length tests build texts
 * that end exactly on the limit and then go just past it, once with the limit the platform reports
 * and then with fixed numbers for bytes and for UTF-16 units.
 */
#include "base/paths.h"

#include "platform/limits.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qm {
namespace {

// Hebrew, Greek and a name mixing both with a four-byte character: each must come
// back byte for byte, and name on the disk the file the text names.
constexpr const char* names[] = {"\u05e1\u05e4\u05e8\u05d9\u05dd", "\u0392\u03b9\u03b2\u03bb\u03af\u03b1",
                                 "\u05d0-\u03b1 \U0001F4DA.pdf"};

TEST(Utf8Paths, TextRoundTripsThroughAPath)
{
    for (const std::string name : names) {
        EXPECT_EQ(utf8_of(path_from_utf8(name)), name);
        // The round trip alone would also pass if both conversions were wrong in the same way. A
        // path built from char8_t is read as UTF-8 by the standard library, which gives an
        // independent answer.
        EXPECT_EQ(path_from_utf8(name), std::filesystem::path(std::u8string(name.begin(), name.end())));
    }
}

TEST(Utf8Paths, AFolderMadeFromTextIsListedUnderThatText)
{
    const testing::TempDir dir;
    for (const std::string name : names) {
        std::filesystem::create_directory(dir.path() / path_from_utf8(name));
    }
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        listed.push_back(utf8_of(entry.path().filename()));
    }
    // A directory iterator promises no order, so both lists are sorted before they are compared.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

TEST(Utf8Paths, SeparatorsInTheTextBecomeTheParts)
{
    const auto path = path_from_utf8("\u0392\u03b9\u03b2\u03bb\u03af\u03b1/\u05e1\u05e4\u05e8.pdf");
    EXPECT_EQ(utf8_of(path.filename()), "\u05e1\u05e4\u05e8.pdf");
    EXPECT_EQ(utf8_of(path.parent_path()), "\u0392\u03b9\u03b2\u03bb\u03af\u03b1");
}

// A path of one character repeated, filled up with "a" to the system's limit exactly.
struct PathLength : testing::Named {
    std::string character;
    // What one `character` costs where paths are counted in UTF-16 units. It must not be 0, since
    // the test divides by it.
    size_t utf16_units;
};

class LongestPaths : public ::testing::TestWithParam<PathLength> {};

TEST_P(LongestPaths, FitUpToTheSystemsLimitAndNoFurther)
{
    const platform::PathLimit limit = platform::path_limit();
    const PathLength& c = GetParam();
    const size_t cost = limit.unit == platform::PathUnit::Byte ? c.character.size() : c.utf16_units;
    std::string text;
    for (size_t n = 0; n < limit.longest / cost; ++n) {
        text += c.character;
    }
    // An "a" costs one in either unit, so it fills what whole characters leave over. With 4096
    // bytes and a three-byte letter, 1365 letters take 4095 bytes and one "a" takes the last.
    text.append(limit.longest % cost, 'a');
    EXPECT_TRUE(fits_a_path(text));
    EXPECT_FALSE(fits_a_path(text + "a"));
    EXPECT_FALSE(fits_a_path(text + c.character));
}

INSTANTIATE_TEST_SUITE_P(Paths, LongestPaths,
                         ::testing::Values(PathLength{{"ascii"}, "a", 1}, PathLength{{"hebrew"}, "\u05e9", 1},
                                           PathLength{{"three_byte_letters"}, "\u4e66", 1},
                                           PathLength{{"beyond_the_basic_plane"}, "\U0001F4DA", 2},
                                           PathLength{{"ill_formed_bytes"}, "\xFF", 1}),
                         testing::case_name);

TEST(LongestPathsOnLinux, AreCountedInBytes)
{
    EXPECT_TRUE(fits_a_path(std::string(4096, 'a')));
    EXPECT_FALSE(fits_a_path(std::string(4097, 'a')));
    std::string hebrew;
    // 2049 letters of two bytes are 4098 bytes but only 2049 UTF-16 units, so only a count in
    // bytes refuses them.
    for (int n = 0; n < 2049; ++n) {
        hebrew += "\u05e9";
    }
    EXPECT_FALSE(fits_a_path(hebrew));
}

TEST(LongestPathsOnWindows, AreCountedInUtf16Units)
{
    EXPECT_TRUE(fits_a_path(std::string(32767, 'a')));
    EXPECT_FALSE(fits_a_path(std::string(32768, 'a')));
    // 40,000 bytes of UTF-8, 20,000 units.
    std::string hebrew;
    for (int n = 0; n < 20000; ++n) {
        hebrew += "\u05e9";
    }
    EXPECT_TRUE(fits_a_path(hebrew));
    // UTF-8 spends at most three bytes on a UTF-16 unit, so 98,302 bytes are over the limit
    // whatever they hold.
    EXPECT_FALSE(fits_a_path(std::string(3 * 32767 + 1, '\xFF')));
}

}  // namespace
}  // namespace qm
