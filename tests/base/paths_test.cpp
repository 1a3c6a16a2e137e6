#include "base/paths.h"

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

}  // namespace
}  // namespace qm
