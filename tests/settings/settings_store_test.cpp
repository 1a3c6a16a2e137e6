/*
 * Checks how a SettingsStore reads its JSON record, fills in absent members and writes it back,
 * and what stays on disk when a save fails or its process dies. The table cases write a file, call
 * load and then save, and compare the result byte for byte. The later tests aim a store at a path
 * it cannot write, or kill a forked child during its saves.
 */
#include "settings/settings_store.h"

#include "platform/platform.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <random>
#include <set>
#include <thread>

namespace qm::settings {
namespace {

using qm::testing::read_file;
using qm::testing::TempDir;

constexpr const char* defaults_text = R"({"root_paths": [], "favorites": [], "last_read": "", "dark_mode": false})";

struct LoadCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    std::string config_after_save;
};

// GoogleTest prints a failed parameter through this operator; without it the message would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LoadCase& c)
{
    return out << c.name;
}

class SettingsFile : public ::testing::TestWithParam<LoadCase> {
protected:
    TempDir temp;
    std::mutex data_lock;
    // Built from the two members above, so it has to stay below them: members are initialised in
    // order of declaration.
    SettingsStore store{data_lock, temp / "config.json"};
};

TEST_P(SettingsFile, LoadsThenSavesInItsOwnForm)
{
    const auto& c = GetParam();
    // An unset file leaves the folder empty, while the "empty" case writes a text of zero bytes.
    if (c.file) {
        temp.write("config.json", *c.file);
    }
    store.load();
    store.save();
    EXPECT_EQ(read_file(store.path()), c.config_after_save);
}

// Text that is not a readable object gives the defaults as a whole: the byte-order mark case holds
// dark_mode true and ends as false. In a readable object absent members are added, wrong types
// stay and unknown members go last. The UTF-16 text needs its length, 18 (a mark of 2 bytes, then
// 8 characters of 2), because it contains NUL bytes.
INSTANTIATE_TEST_SUITE_P(
    Contents, SettingsFile,
    ::testing::Values(
        LoadCase{"missing", std::nullopt, defaults_text},
        LoadCase{"defaults", std::string(defaults_text), defaults_text},
        LoadCase{"only dark mode", std::string(R"({"dark_mode": true})"),
                 R"({"root_paths": [], "favorites": [], "last_read": "", "dark_mode": true})"},
        LoadCase{"members in another order and an extra one",
                 std::string(R"({"zoom": {"level": 2}, "dark_mode": true, "root_paths": ["/a"]})"),
                 R"({"root_paths": ["/a"], "favorites": [], "last_read": "", "dark_mode": true, "zoom": {"level": 2}})"},
        LoadCase{"values of another type are kept as they are",
                 std::string(R"({"favorites": "x", "last_read": null})"),
                 R"({"root_paths": [], "favorites": "x", "last_read": null, "dark_mode": false})"},
        LoadCase{"hebrew, tab and quotation mark", std::string("{\"root_paths\": [\"/ספרים\\t\\\"א\\\"\"]}"),
                 "{\"root_paths\": [\"/ספרים\\t\\\"א\\\"\"], \"favorites\": [], \"last_read\": \"\", \"dark_mode\": false}"},
        LoadCase{"escaped non-ascii comes back as itself", std::string(R"({"last_read": "\u05d0\ud83d\udcda"})"),
                 "{\"root_paths\": [], \"favorites\": [], \"last_read\": \"א\U0001F4DA\", \"dark_mode\": false}"},
        LoadCase{"byte-order mark", std::string("\xEF\xBB\xBF{\"dark_mode\": true}"), defaults_text},
        LoadCase{"utf-16", std::string("\xFF\xFE{\0\"\0d\0\"\0:\0 \0""1\0}\0", 18), defaults_text},
        LoadCase{"cut short", std::string(R"({"root_paths": ["/a", )"), defaults_text},
        LoadCase{"not an object", std::string(R"([{"dark_mode": true}])"), defaults_text},
        LoadCase{"invalid utf-8", std::string("{\"last_read\": \"\xC3\x28\"}"), defaults_text},
        LoadCase{"empty", std::string(), defaults_text}),
    qm::testing::CaseName());

TEST(SettingsRecord, ConfiguredRootsTakeOnlyTexts)
{
    // Order and repeats survive; the number and the null are dropped, not turned into text.
    EXPECT_EQ(configured_roots(Json::parse(R"({"root_paths": ["/a", 1, null, "/b", "/a"]})")),
              (std::vector<std::string>{"/a", "/b", "/a"}));
    EXPECT_TRUE(configured_roots(Json::parse(R"({"root_paths": "/a"})")).empty());
    EXPECT_TRUE(configured_roots(Json::parse(R"({"favorites": []})")).empty());
}

TEST(SettingsSave, FailureIsSilentAndTheNextSaveWritesTheChange)
{
    TempDir temp;
    std::mutex data_lock;
    SettingsStore store(data_lock, temp / "missing-folder" / "config.json");
    EXPECT_NO_THROW(store.change([](Json& record) { record["dark_mode"] = true; }));
    EXPECT_FALSE(std::filesystem::exists(store.path()));

    temp.make_folder("missing-folder");
    // No second change is made, so the file can show dark_mode as true only if the record in
    // memory kept it through the failed save.
    store.save();
    EXPECT_EQ(read_file(store.path()),
              R"({"root_paths": [], "favorites": [], "last_read": "", "dark_mode": true})");
}

// A save whose final step fails (here the name is taken by a folder, which even
// root cannot replace with a file) leaves what was there and no temporary file.
TEST(SettingsSave, FailedReplacementLeavesNoTrace)
{
    TempDir temp;
    std::mutex data_lock;
    SettingsStore store(data_lock, temp.make_folder("config.json"));
    temp.write("config.json/keep", "x");
    EXPECT_NO_THROW(store.save());
    EXPECT_EQ(read_file(temp / "config.json" / "keep"), "x");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path())) {
        ++entries;
    }
    // The one entry is the folder config.json, as the iterator does not descend to keep; a
    // leftover temporary file would make it 2.
    EXPECT_EQ(entries, 1U);
}

// A process that is killed while it saves, again and again, must always leave a
// settings file that is one of the versions it wrote, whole.
TEST(SettingsSave, ProcessKilledDuringSavesLeavesAWholeFile)
{
    TempDir temp;
    const auto config_file = temp / "config.json";
    // Large enough that a write takes several system calls.
    const std::string big(1 << 20, 'x');
    std::mt19937 random(42);

    for (int round = 0; round < 12; ++round) {
        pid_t child = ::fork();
        // Stops at a failed fork, because kill with -1 below would signal every process this user
        // may signal.
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::mutex data_lock;
            SettingsStore store(data_lock, config_file);
            store.change([&](Json& record) { record["padding"] = big; });
            // Never ends, so the child cannot run on into the parent's checks.
            for (int64_t n = 0;; ++n) {
                store.change([&](Json& record) { record["last_read"] = std::to_string(n); });
            }
        }
        // Waits 2000 to 21999 microseconds, so that kills land at different points of a save; the
        // fixed seed repeats the sequence of delays.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
        ::kill(child, SIGKILL);
        // Once the child has been waited for, it can write nothing more while the file is read.
        int status = 0;
        ::waitpid(child, &status, 0);

        if (!std::filesystem::exists(config_file)) {
            continue;  // killed before its first save finished
        }
        auto parsed = parse_json_document(read_file(config_file));
        ASSERT_TRUE(parsed.has_value()) << "round " << round;
        EXPECT_EQ((*parsed)["padding"], big);
        EXPECT_TRUE((*parsed)["last_read"].is_string());
    }
    // Temporary files of killed saves may remain; none of them is the settings file.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
        EXPECT_TRUE(entry.path() == config_file || entry.path().filename().string().front() == '.');
    }
}

}  // namespace
}  // namespace qm::settings
