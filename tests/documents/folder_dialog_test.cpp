// The real folder dialog on an X display of its own (run under xvfb-run), driven
// with xdotool as a user would drive it. ctest runs it twice: in the caller's locale
// and with none (folder_dialog_test_without_locale), where the helper must still
// name its window and answer in UTF-8.

#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_variable_posix.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qm::documents {
namespace {

using Clock = std::chrono::steady_clock;
const std::string title = "בחר ספרייה";

std::optional<std::string> xdotool(const std::vector<std::string>& arguments)
{
    return platform::run_and_capture("/usr/bin/xdotool", arguments);
}

class FolderDialog : public testing::ServerTest {
protected:
    FolderDialog() { where.base_dir = QM_FOLDER_DIALOG_DIR; }

    // Asks on a connection of its own, as the page does, and waits for the user.
    std::future<Json> ask()
    {
        if (!server) {
            start_server();
        }
        return std::async(std::launch::async, [this] {
            auto client = server->client();
            client.set_read_timeout(std::chrono::seconds(120));
            auto result = client.Get("/browse_folder");
            if (!result || result->status != 200) {
                return Json("no answer");
            }
            return parse_json_document(result->body).value_or(Json("not JSON"));
        });
    }

    // xdotool matches the window's ICCCM name (WM_NAME), which the toolkit writes only
    // when its character set holds the title: no window is found in a session whose
    // locale the helper left in ASCII.
    static std::vector<std::string> dialog_windows()
    {
        std::vector<std::string> windows;
        if (auto found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"})) {
            std::string line;
            for (char c : *found) {
                if (c == '\n') {
                    windows.push_back(line);
                    line.clear();
                } else {
                    line += c;
                }
            }
        }
        return windows;
    }

    // The dialog's windows by their exact title, once one is there.
    std::vector<std::string> wait_for_dialog()
    {
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < give_up) {
            if (auto windows = dialog_windows(); !windows.empty()) {
                return windows;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no window titled " << title << " appeared";
        return {};
    }

    // Presses `key` on the dialog until it answers; a key that comes before the
    // dialog is ready for it is simply pressed again.
    Json press_until_answered(const std::string& window, const std::string& key, std::future<Json>& answer)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            xdotool({"windowfocus", "--sync", window});
            xdotool({"key", key});
            if (answer.wait_for(std::chrono::seconds(3)) == std::future_status::ready) {
                return answer.get();
            }
        }
        ADD_FAILURE() << "the dialog did not answer to " << key;
        return nullptr;
    }
};

// What the session tells GLib of the file names' character set. The program's names
// are UTF-8 bytes whatever it says.
struct FileNamesCase : testing::Named {
    std::optional<std::string> filename_encoding;
    std::optional<std::string> broken_filenames;
};

class ChosenFolder : public FolderDialog, public ::testing::WithParamInterface<FileNamesCase> {};

TEST_P(ChosenFolder, HebrewNameComesBackUnchangedInSlashForm)
{
    testing::ScopedVariable encoding("G_FILENAME_ENCODING", GetParam().filename_encoding);
    testing::ScopedVariable broken("G_BROKEN_FILENAMES", GetParam().broken_filenames);

    const auto folder = temp.make_folder("ספרים ישנים");
    // The path goes in through the clipboard, as a user pastes one: xdotool types a
    // letter that is not on the keyboard by remapping a key for it, which a busy
    // machine loses. xclip stays in the background as the clipboard's owner until the
    // display ends with the test.
    ASSERT_TRUE(platform::run_and_capture(
        "/bin/sh", {"-c", "printf %s \"$1\" | xclip -selection clipboard >/dev/null 2>&1", "sh", folder.string() + "/"}));
    auto answer = ask();
    const auto windows = wait_for_dialog();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(xdotool({"getwindowname", windows.front()}), title + "\n");
    xdotool({"windowfocus", "--sync", windows.front()});
    // A typed slash opens the dialog's location field, whose text the paste then
    // replaces; the path's final slash keeps the field's completion from adding one.
    xdotool({"type", "--delay", "80", "/"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdotool({"key", "--delay", "200", "ctrl+a", "ctrl+v"});
    const Json chosen = press_until_answered(windows.front(), "Return", answer);
    EXPECT_EQ(chosen.value("status", ""), "ok") << chosen;
    EXPECT_EQ(chosen.value("path", ""), folder.string()) << chosen;
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, ChosenFolder,
    ::testing::Values(FileNamesCase{{"names left to GLib"}, std::nullopt, std::nullopt},
                      // Read as Latin-1, the Hebrew bytes would come back as another name.
                      FileNamesCase{{"names said to be Latin-1"}, "ISO-8859-1", std::nullopt},
                      // In the locale's character set, which is ASCII without a locale.
                      FileNamesCase{{"names said to be the locale's"}, std::nullopt, "1"}),
    testing::case_name);

TEST_F(FolderDialog, CancelAnswersCancelled)
{
    auto answer = ask();
    const auto windows = wait_for_dialog();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(press_until_answered(windows.front(), "Escape", answer), Json({{"status", "cancelled"}}));
}

TEST_F(FolderDialog, OpensWithoutTheIcon)
{
    where.static_dir = temp.make_folder("static without icon");
    auto answer = ask();
    const auto windows = wait_for_dialog();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(press_until_answered(windows.front(), "Escape", answer), Json({{"status", "cancelled"}}));
}

TEST_F(FolderDialog, SecondCallWhileOpenIsCancelledAndOtherRoutesGoOn)
{
    auto first = ask();
    const auto windows = wait_for_dialog();
    ASSERT_EQ(windows.size(), 1u);
    auto second = ask();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(second.get(), Json({{"status", "cancelled"}}));
    auto beat = client().Get("/heartbeat");
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->body, "OK");
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(press_until_answered(windows.front(), "Escape", first), Json({{"status", "cancelled"}}));
}

TEST_F(FolderDialog, ClosesItselfWhenTheProgramEndsUnderIt)
{
    // A shell stands for the program: it waits for the helper as the server does.
    const std::string helper = std::string(QM_FOLDER_DIALOG_DIR) + "/quillmere-folder-dialog";
    testing::ChildProcess program("/bin/sh", {"-c", "\"$0\" \"$1\"; exit 0", helper, title});
    ASSERT_EQ(wait_for_dialog().size(), 1u);
    program.kill();
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!dialog_windows().empty() && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(dialog_windows().empty()) << "the dialog outlived the program";
}

}  // namespace
}  // namespace qm::documents
