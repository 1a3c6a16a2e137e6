// What the wide Windows API sees of paths made from UTF-8 text.
#include "base/paths.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace qm {
namespace {

// The folder is made from UTF-8 and looked up by a wide literal, so text read in another code page
// would leave the lookup without a match.
TEST(Utf8PathsOnWindows, TheWideApiSeesTheFolderTheTextNames)
{
    const testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / path_from_utf8("\u0392\u03b9\u03b2\u03bb\u03af\u03b1"));
    const std::wstring wide = (dir.path() / L"\u0392\u03b9\u03b2\u03bb\u03af\u03b1").native();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // Must come first: the invalid value has all bits set, so the directory test below would pass
    // on it.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Utf8PathsOnWindows, AWideNameComesBackAsUtf8)
{
    EXPECT_EQ(utf8_of(std::filesystem::path(L"C:\\\u05e1\u05e4\u05e8\u05d9\u05dd")), "C:\\\u05e1\u05e4\u05e8\u05d9\u05dd");
}

}  // namespace
}  // namespace qm
