// A settings save that fails says so, once, with the file and the reason; a save that
// works says nothing.

#include "base/paths.h"
#include "settings/settings_store.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace qm::settings {
namespace {

using qm::testing::TempDir;

struct SaveCase : qm::testing::Named {
    // Makes what the save meets in `temp` and gives the settings file's path.
    std::function<std::filesystem::path(const TempDir& temp)> make;
    bool fails = true;
};

class SettingsSaveLog : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SettingsSaveLog, FailureIsOneLineWithTheFileAndTheReason)
{
    TempDir temp;
    std::mutex data_lock;
    SettingsStore store(data_lock, GetParam().make(temp));
    ::testing::internal::CaptureStderr();
    store.change([](Json& record) { record["dark_mode"] = true; });
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (!GetParam().fails) {
        EXPECT_EQ(said, "");
        return;
    }
    ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.back(), '\n') << said;
    // The file, then the reason the system gave (what the failed call met).
    const std::string file = utf8_of(store.path()) + ": ";
    const size_t at = said.find(file);
    ASSERT_NE(at, std::string::npos) << said;
    const size_t reason_end = said.find(';', at + file.size());
    EXPECT_GT(reason_end - (at + file.size()), 3U) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSaveLog,
    ::testing::Values(SaveCase{{"FolderMissing"}, [](const TempDir& t) { return t / "missing" / "config.json"; }},
                      SaveCase{{"NameTakenByAFolder"},
                               [](const TempDir& t) {
                                   t.write("config.json/keep", "x");
                                   return t / "config.json";
                               }},
                      SaveCase{{"Saved"}, [](const TempDir& t) { return t / "config.json"; }, false}),
    qm::testing::case_name);

}  // namespace
}  // namespace qm::settings
