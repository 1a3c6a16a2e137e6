// "/browse_folder": one dialog at a time. Where no dialog can be shown every way of
// failing is a cancel (folder_picker_no_desktop_posix.cpp, _win.cpp).

#include "documents/folder_picker.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace qm::documents {
namespace {

// A dialog that stays on screen until the test answers it.
TEST(FolderPicker, SecondCallWhileADialogIsOpenIsCancelledAtOnce)
{
    std::promise<void> shown;
    std::promise<std::optional<std::string>> chosen;
    auto answer = chosen.get_future().share();
    int dialogs = 0;
    FolderPicker picker("/nowhere", "/nowhere/app_icon.ico", [&](const platform::FolderDialogRequest&) {
        ++dialogs;
        shown.set_value();
        return answer.get();
    });
    auto first = std::async(std::launch::async, [&] { return picker.browse({}); });
    shown.get_future().wait();
    EXPECT_EQ(picker.browse({}).body, "{\"status\":\"cancelled\"}\n");
    chosen.set_value("C:\\Books\\ספרים");
    EXPECT_EQ(first.get().body, json_text(Json{{"status", "ok"}, {"path", "C:/Books/ספרים"}}, JsonStyle::Answer));
    EXPECT_EQ(dialogs, 1);
    // The claim went with the first dialog: the next call shows one again.
    chosen = {};
    shown = {};
    answer = chosen.get_future().share();
    chosen.set_value(std::nullopt);
    EXPECT_EQ(picker.browse({}).body, "{\"status\":\"cancelled\"}\n");
    EXPECT_EQ(dialogs, 2);
}

}  // namespace
}  // namespace qm::documents
