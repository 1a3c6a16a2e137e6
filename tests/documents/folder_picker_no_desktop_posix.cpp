// "/browse_folder" where no dialog can be shown: every way of failing is a cancel.

#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace qm::documents {
namespace {

enum class Helper { Present, Missing };

// For either variable nullopt removes it and "" sets it to an empty string, so the first two cases
// give the server different environments.
struct NoDialogCase {
    std::string name;
    std::optional<std::string> display;
    std::optional<std::string> wayland_display;
    Helper helper;
};

std::ostream& operator<<(std::ostream& out, const NoDialogCase& c)
{
    return out << c.name << ": DISPLAY=" << c.display.value_or("(unset)")
               << " WAYLAND_DISPLAY=" << c.wayland_display.value_or("(unset)")
               << (c.helper == Helper::Present ? ", helper present" : ", helper missing");
}

// Sets or removes an environment variable for one test, and restores it after.
class ScopedVariable {
public:
    // The pointer itself is kept and used again in the destructor, so `name` must outlive the
    // object; the tests pass string literals.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        // The old value is copied before set() runs, since setenv and unsetenv may invalidate what
        // getenv returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    // An empty old_ means the variable was not set before, so set() removes it again.
    ~ScopedVariable() { set(old_); }

private:
    void set(const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

class BrowseFolderWithoutDialog : public testing::ServerTest,
                                  public ::testing::WithParamInterface<NoDialogCase> {};

TEST_P(BrowseFolderWithoutDialog, AnswersCancelled)
{
    const auto& c = GetParam();
    ScopedVariable display("DISPLAY", c.display);
    ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland_display);
    // With Helper::Missing, base_dir keeps the fixture's own value. That case reuses display
    // ":4711", which by itself already leads to a cancel.
    if (c.helper == Helper::Present) {
        where.base_dir = QM_FOLDER_DIALOG_DIR;
    }
    // Compares the whole object, so an additional key such as a path or an error text would fail
    // the case.
    EXPECT_EQ(get_json("/browse_folder"), Json({{"status", "cancelled"}}));
}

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
