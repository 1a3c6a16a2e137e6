// "/browse_folder" where no dialog can be shown: every way of failing is a cancel.

#include "tests/support/case_name.h"
#include "tests/support/scoped_variable_posix.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <optional>

namespace qm::documents {
namespace {

// Asks "/browse_folder" under display settings that can show no dialog and expects the same
// cancelled answer each time. A case pairs the two display variables with whether the helper can
// be found. The test sets the variables first, points the server's base folder at the helper when
// it is to be present, and only then sends the request.
enum class Helper { Present, Missing };

struct NoDialogCase {
    std::string name;
    std::optional<std::string> display;
    std::optional<std::string> wayland_display;
    Helper helper;
};

std::ostream& operator<<(std::ostream& out, const NoDialogCase& c)
{
    // An unset variable and an empty one are different cases, so the text keeps them apart:
    // nullopt prints as "DISPLAY=(unset)", an empty string as "DISPLAY=" with nothing after it.
    return out << c.name << ": DISPLAY=" << c.display.value_or("(unset)")
               << " WAYLAND_DISPLAY=" << c.wayland_display.value_or("(unset)")
               << (c.helper == Helper::Present ? ", helper present" : ", helper missing");
}

class BrowseFolderWithoutDialog : public testing::ServerTest,
                                  public ::testing::WithParamInterface<NoDialogCase> {};

TEST_P(BrowseFolderWithoutDialog, AnswersCancelled)
{
    const auto& c = GetParam();
    testing::ScopedVariable display("DISPLAY", c.display);
    testing::ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland_display);
    if (c.helper == Helper::Present) {
        where.base_dir = QM_FOLDER_DIALOG_DIR;
    }
    EXPECT_EQ(get_json("/browse_folder"), Json({{"status", "cancelled"}}));
}

// The missing-helper case still names a display, so the lack of a display name cannot be what
// brings about its cancel.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowseFolderWithoutDialog,
    ::testing::Values(NoDialogCase{"no desktop", std::nullopt, std::nullopt, Helper::Present},
                      NoDialogCase{"empty display names", "", "", Helper::Present},
                      NoDialogCase{"display that is not there", ":4711", std::nullopt, Helper::Present},
                      NoDialogCase{"wayland display that is not there", std::nullopt, "quillmere-none", Helper::Present},
                      NoDialogCase{"helper missing", ":4711", std::nullopt, Helper::Missing}),
    testing::CaseName());

}  // namespace
}  // namespace qm::documents
