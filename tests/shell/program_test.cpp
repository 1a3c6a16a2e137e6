// The real program, started as a user would start it, with a data folder of the test's own.

#include "base/paths.h"
#include "platform/platform.h"
#include "tests/shell/loopback.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_opener.h"
#include "tests/support/temp_dir.h"

#include "base/json_text.h"

#include <httplib.h>
#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace std::chrono_literals;
using qm::testing::ChildProcess;
using qm::testing::EnvironmentChange;
using qm::testing::TempDir;

class Program : public ::testing::Test {
protected:
    // No desktop: the program's request to open its page goes to a stand-in, which
    // writes down the address in `temp`/opened.
    std::vector<EnvironmentChange> environment(std::vector<EnvironmentChange> more = {})
    {
        auto changes = qm::testing::install_desktop_opener(temp.path());
        const auto program = qm::testing::program_environment(temp / "appdata");
        changes.insert(changes.end(), program.begin(), program.end());
        changes.insert(changes.end(), more.begin(), more.end());
        return changes;
    }

    std::unique_ptr<ChildProcess> start(std::vector<EnvironmentChange> more = {})
    {
        auto child = std::make_unique<ChildProcess>(qm::testing::program_path(), std::vector<std::string>{},
                                                    environment(std::move(more)));
        EXPECT_TRUE(qm::testing::wait_for_port(5000, 10s));
        // Still running: the answers come from this child, not from another program on the port.
        EXPECT_FALSE(child->wait_for_exit(200ms).has_value());
        return child;
    }

    static httplib::Client client()
    {
        httplib::Client client("127.0.0.1", 5000);
        client.set_read_timeout(10s);
        return client;
    }

    TempDir temp;
};

TEST_F(Program, FirstStartMakesTheDataFolderAndServesThePage)
{
    auto program = start();
    auto cli = client();
    auto page = cli.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Quillmere</title>"), std::string::npos);
    auto icon = cli.Get("/favicon.ico");
    auto static_icon = cli.Get("/static/app_icon.ico");
    ASSERT_TRUE(icon && static_icon);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->body, static_icon->body);
    EXPECT_FALSE(icon->body.empty());
    auto unknown = cli.Get("/no_such_route");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    const auto data_dir = temp / "appdata" / "Quillmere_Data";
    EXPECT_TRUE(std::filesystem::is_directory(data_dir));
    EXPECT_TRUE(std::filesystem::is_empty(data_dir)) << "nothing is written before the first change";
}

TEST_F(Program, LoadsItsSettingsFile)
{
    temp.write("appdata/Quillmere_Data/config.json", R"({"dark_mode": true, "root_paths": ["/ספרים"]})");
    auto program = start();
    auto cli = client();
    auto init = cli.Get("/get_init_data");
    ASSERT_TRUE(init);
    ASSERT_EQ(init->status, 200);
    auto data = parse_json_document(init->body);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["dark_mode"], true);
    EXPECT_EQ((*data)["paths"], Json::array({"/ספרים"}));
}

class ProgramOnLinux : public Program {};

TEST_F(ProgramOnLinux, WithoutAppdataUsesTheUsersDataFolder)
{
    auto program = start({{"APPDATA", ""}, {"XDG_DATA_HOME", utf8_of(temp / "xdg")}});
    EXPECT_TRUE(std::filesystem::is_directory(temp / "xdg" / "Quillmere_Data"));
}

// The user's roaming application data, which this process finds as the program does.
// No other test of the program leaves APPDATA empty, so none shares the folder.
class ProgramOnWindows : public Program {};

TEST_F(ProgramOnWindows, WithoutAppdataUsesTheUsersDataFolder)
{
    const auto root = qm::platform::default_data_root();
    ASSERT_TRUE(root);
    const auto data = *root / "Quillmere_Data";
    std::filesystem::remove_all(data);
    {
        auto program = start({{"APPDATA", ""}});
        EXPECT_TRUE(std::filesystem::is_directory(data));
        client().Get("/shutdown");
        program->wait_for_exit(5s);
    }
    std::filesystem::remove_all(data);
}

TEST_F(Program, ATakenPortEndsItWithoutABrowser)
{
    // Another program's listening socket; address reuse lets it bind while earlier
    // tests' connections linger in TIME_WAIT, and on Windows would let a second
    // socket share the port unless the program asks for it alone.
    const auto other = qm::testing::listen_on_loopback(qm::testing::Family::V4, 5000);
    ASSERT_TRUE(other);
    const qm::testing::OwnedSocket held(other->socket);
    ChildProcess program(qm::testing::program_path(), {}, environment());
    // It asks the listener who it is, which never answers, and gives up after a few seconds.
    auto status = program.wait_for_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(std::filesystem::exists(temp / "opened"));
}


// Whether `file` comes to exist within `timeout`, looked at every few hundredths of a second.
bool appears_within(const std::filesystem::path& file, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST_F(Program, ASecondStartOpensThePageOfTheFirstAndEnds)
{
    auto first = start();
    // The first start's own opening comes first; the second's goes to an opener of its own.
    ASSERT_TRUE(appears_within(temp / "opened", 30s));
    // What a save of the first one is writing, which a start clears away as a leftover:
    // the second start must touch nothing of the first one's data.
    const auto writing = temp.write("appdata/Quillmere_Data/.config.json.qm-Ab3xZ9.tmp", "{}");
    const auto second_folder = temp.make_folder("second");
    auto second_environment = qm::testing::install_desktop_opener(second_folder);
    const auto program = qm::testing::program_environment(temp / "appdata");
    second_environment.insert(second_environment.end(), program.begin(), program.end());

    ChildProcess second(qm::testing::program_path(), {}, second_environment);
    const auto status = second.wait_for_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0);
    ASSERT_TRUE(appears_within(second_folder / "opened", 30s)) << "the second start opened no browser";
    EXPECT_EQ(qm::testing::read_file(second_folder / "opened"), "http://127.0.0.1:5000/");
    EXPECT_TRUE(std::filesystem::exists(writing)) << "the second start removed the first one's write";
    EXPECT_FALSE(first->wait_for_exit(0ms).has_value()) << "the first one ended";
    const auto beat = client().Get("/heartbeat");
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->status, 200);
}

}  // namespace
}  // namespace qm
