// The one form in which the Windows build gives the system a path.
#include "platform/platform.h"
#include "platform/wide_text_win.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace qm::platform {
namespace {

// Checks the text that system_path makes of a Windows path, without opening a file. Table rows
// pair a given path with the exact extended form expected, and a separate test covers relative and
// empty paths, whose results no fixed row can state.
struct PathCase : testing::Named {
    std::wstring given;
    std::wstring system;
};

class SystemPathOnWindows : public ::testing::TestWithParam<PathCase> {};

TEST_P(SystemPathOnWindows, IsTheFoldedExtendedForm)
{
    EXPECT_EQ(system_path(GetParam().given), GetParam().system);
}

// In the folding row the single dot goes, x is cancelled by the dot dot after it, and the doubled
// separator becomes one. A dot dot at the top of a drive or share is dropped. A path already in
// extended form comes back unchanged, its dot dot included.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemPathOnWindows,
    ::testing::Values(
        PathCase{{"drive path"}, L"C:\\Books\\a.pdf", L"\\\\?\\C:\\Books\\a.pdf"},
        PathCase{{"slashes as the library writes them"}, L"C:/Books/sub/a.pdf", L"\\\\?\\C:\\Books\\sub\\a.pdf"},
        PathCase{{"dots and repeated separators folded"}, L"C:\\Books\\.\\x\\..\\\\a.pdf", L"\\\\?\\C:\\Books\\a.pdf"},
        PathCase{{"dot dot above the drive's top"}, L"C:\\..\\a.pdf", L"\\\\?\\C:\\a.pdf"},
        PathCase{{"the drive's top"}, L"D:/", L"\\\\?\\D:\\"},
        PathCase{{"a device's name stays a file's"}, L"C:\\Books\\CON.pdf", L"\\\\?\\C:\\Books\\CON.pdf"},
        PathCase{{"a trailing dot and blank stay"}, L"C:\\Books\\a.pdf. ", L"\\\\?\\C:\\Books\\a.pdf. "},
        PathCase{{"share"}, L"\\\\server\\share\\Books\\a.pdf", L"\\\\?\\UNC\\server\\share\\Books\\a.pdf"},
        PathCase{{"share with slashes and dot dot at its top"}, L"//server/share/../Books/a.pdf",
                 L"\\\\?\\UNC\\server\\share\\Books\\a.pdf"},
        PathCase{{"the share itself"}, L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
        PathCase{{"already extended"}, L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"}),
    testing::CaseName());

TEST(RelativeSystemPathOnWindows, IsTakenFromTheCurrentFolder)
{
    const std::wstring made = system_path(L"books\\a.pdf");
    // The current folder differs from run to run, so the prefix and the tail are checked, not the
    // whole path.
    ASSERT_TRUE(made.starts_with(L"\\\\?\\")) << utf8_from_wide(made);
    EXPECT_TRUE(made.ends_with(L"\\books\\a.pdf")) << utf8_from_wide(made);
    EXPECT_THROW(static_cast<void>(system_path(L"")), SystemError);
}

}  // namespace
}  // namespace qm::platform
