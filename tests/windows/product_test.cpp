// Quillmere as a Windows product, under Wine: its diagnostics log, and its installer
// installing for one user, the installed program serving, the uninstaller removing
// what was installed and nothing of the user's data, and both refusing to touch
// anything while Quillmere runs.
#include "platform/diagnostics.h"
#include "platform/wide_text_win.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- The diagnostics log ----

constexpr size_t log_limit = 1 << 20;

void write_diagnostics()
{
    std::cerr << "from cerr" << std::endl;
    std::thread([] { std::fputs("from a thread\n", stderr); }).join();
}

struct LogCase {
    const char* name;
    std::optional<size_t> log_before;  // the size of a log already there
    bool old_before;                   // an older ".old" already there
    bool moves_to_old;
};

void PrintTo(const LogCase& c, std::ostream* out)
{
    *out << c.name;
}

class DiagnosticsLog : public ::testing::TestWithParam<LogCase> {
protected:
    // The suite may keep the program's diagnostics on stderr; these cases need the log.
    DiagnosticsLog() { ::_wputenv(L"QUILLMERE_DIAGNOSTICS="); }
    // The log is closed, so that the temporary folder can go.
    void TearDown() override { ::_wfreopen(L"NUL", L"w", stderr); }

    TempDir temp;
    fs::path log = temp.path() / "quillmere.log";
    fs::path old = temp.path() / "quillmere.log.old";
};

// Each case runs in a process of its own (one test a process), so the redirection it
// makes ends with it.
TEST_P(DiagnosticsLog, TakesWhatEveryThreadWritesAndStaysBounded)
{
    const auto& c = GetParam();
    const std::string earlier = c.log_before ? std::string(*c.log_before, 'x') : std::string();
    if (c.log_before) {
        std::ofstream(log, std::ios::binary) << earlier;
    }
    if (c.old_before) {
        std::ofstream(old, std::ios::binary) << "oldest";
    }

    platform::send_diagnostics_to(log);
    write_diagnostics();
    platform::flush_diagnostics();

    const std::string now = read_file(log);
    EXPECT_NE(now.find("from cerr"), std::string::npos);
    EXPECT_NE(now.find("from a thread"), std::string::npos);
    if (c.moves_to_old) {
        EXPECT_EQ(now.find('x'), std::string::npos) << "the new log starts empty";
        EXPECT_EQ(read_file(old), earlier);
    } else {
        EXPECT_EQ(now.substr(0, earlier.size()), earlier) << "written after what was there";
        EXPECT_EQ(fs::exists(old), c.old_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticsLog,
    ::testing::Values(LogCase{"NoLogYet", std::nullopt, false, false},
                      LogCase{"SmallLog", 100, false, false},
                      LogCase{"LogAtTheLimit", log_limit, false, false},
                      LogCase{"LogOverTheLimit", log_limit + 1, false, true},
                      LogCase{"LogOverTheLimitReplacesTheOldOne", log_limit + 1, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosticsLogChoice, TheEnvironmentKeepsStderr)
{
    TempDir temp;
    ::_wputenv(L"QUILLMERE_DIAGNOSTICS=stderr");
    platform::send_diagnostics_to(temp.path() / "quillmere.log");
    EXPECT_GE(std::fputs("still on stderr\n", stderr), 0);
    EXPECT_FALSE(fs::exists(temp.path() / "quillmere.log"));
}

TEST(DiagnosticsLogChoice, ALogThatCannotBeOpenedLeavesStderrOpen)
{
    TempDir temp;
    ::_wputenv(L"QUILLMERE_DIAGNOSTICS=");
    const auto log = temp.make_folder("quillmere.log");  // a folder cannot be opened as a file
    platform::send_diagnostics_to(log);
    EXPECT_GE(std::fputs("still on stderr\n", stderr), 0);
    EXPECT_GE(std::fflush(stderr), 0);
    platform::flush_diagnostics();
    EXPECT_TRUE(fs::is_directory(log));
}

// The log is made by the first line, not by the start: a run with nothing to say leaves
// its folder as it was, and one that speaks later still has its log.
TEST(DiagnosticsLogChoice, TheLogIsMadeByTheFirstLine)
{
    TempDir temp;
    ::_wputenv(L"QUILLMERE_DIAGNOSTICS=");
    const auto folder = temp.make_folder("data");
    const auto log = folder / "quillmere.log";
    platform::send_diagnostics_to(log);
    platform::flush_diagnostics();
    EXPECT_TRUE(fs::is_empty(folder));
    std::cerr << "the first line" << std::endl;
    platform::flush_diagnostics();
    EXPECT_EQ(read_file(log).rfind("the first line", 0), 0U);
}

// ---- The installer ----

const wchar_t* const uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmere";
const wchar_t* const shell_folders_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// Wine's own: with winemenubuilder off, a shortcut never reaches the Linux desktop's menus.
const wchar_t* const wine_overrides_key = L"Software\\Wine\\DllOverrides";

std::optional<std::wstring> read_user_value(const wchar_t* key, const wchar_t* name, DWORD* type = nullptr)
{
    DWORD size = 0;
    DWORD found_type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                       &found_type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                       &found_type, value.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    if (type != nullptr) {
        *type = found_type;
    }
    return value;
}

std::string user_value(const wchar_t* key, const wchar_t* name)
{
    const auto value = read_user_value(key, name);
    return value ? platform::utf8_from_wide(*value) : std::string("(none)");
}

// Sets a value of the user's registry for as long as it lives, then puts back what was there.
class UserValue {
public:
    UserValue(const wchar_t* key, const wchar_t* name, const std::wstring& value, DWORD type)
        : key_(key), name_(name), earlier_(read_user_value(key, name, &earlier_type_))
    {
        set(value, type);
    }
    ~UserValue()
    {
        if (earlier_) {
            set(*earlier_, earlier_type_);
        } else {
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_);
        }
    }
    UserValue(const UserValue&) = delete;
    UserValue& operator=(const UserValue&) = delete;

private:
    void set(const std::wstring& value, DWORD type)
    {
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        if (::RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, type, value.c_str(), bytes) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot set a value of the user's registry");
        }
    }

    const wchar_t* key_;
    const wchar_t* name_;
    DWORD earlier_type_ = REG_SZ;
    std::optional<std::wstring> earlier_;
};

// The program's path in a registered command line: `"PATH"` followed by `rest`.
std::optional<fs::path> quoted_program(const std::string& command, const std::string& rest)
{
    const auto close = command.find('"', 1);
    if (command.empty() || command[0] != '"' || close == std::string::npos || command.substr(close + 1) != rest) {
        return std::nullopt;
    }
    return fs::path(platform::wide_from_utf8(command.substr(1, close - 1)));
}

// Whether `condition` comes to hold within `timeout`, looked at every tenth of a second.
template <typename Condition>
bool holds_within(std::chrono::seconds timeout, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// The user's folders moved into a temporary folder for as long as it lives, with a
// data folder made before any install, and what a run of the installer needs.
class UserFolders {
    static fs::path made(const fs::path& folder)
    {
        fs::create_directories(folder);
        return folder;
    }

    const fs::path local_appdata_name_;

public:
    // `local_name`: the name of the folder that stands for %LOCALAPPDATA%.
    explicit UserFolders(const char8_t* local_name) : local_appdata_name_(local_name) {}
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;
    ~UserFolders()
    {
        // An uninstaller's copy ends soon after its work; its folder goes with the test's then.
        holds_within(30s, [&] {
            std::error_code error;
            fs::remove_all(own_temp, error);
            return !fs::exists(own_temp);
        });
    }

    const TempDir temp;
    const fs::path local_appdata = made(temp.path() / local_appdata_name_);
    const fs::path start_menu = made(temp.path() / "Start Menu" / "Programs");
    const fs::path appdata = temp.path() / "Roaming";
    const fs::path data = made(appdata / "Quillmere_Data");
    const fs::path installed = local_appdata / "Programs" / "Quillmere";
    const fs::path shortcut = start_menu / "Quillmere.lnk";
    // The installer's and the uninstaller's own temporary files go with the test's.
    const fs::path own_temp = made(temp.path() / "Temp");
    const std::string settings = R"({"roots": []})";

    // Runs the installer or the uninstaller and gives its status.
    std::optional<ExitStatus> run(const fs::path& setup, const std::vector<std::string>& arguments) const
    {
        ChildProcess process(setup, arguments,
                             {{"TEMP", platform::utf8_from_path(own_temp)}, {"TMP", platform::utf8_from_path(own_temp)}});
        return process.wait_for_exit(120s);
    }

    std::string data_settings() const { return read_file(data / "config.json"); }

private:
    const bool settings_written_ = static_cast<bool>(std::ofstream(data / "config.json", std::ios::binary) << settings);
    const UserValue local_{shell_folders_key, L"Local AppData", local_appdata.native(), REG_EXPAND_SZ};
    const UserValue roaming_{shell_folders_key, L"AppData", appdata.native(), REG_EXPAND_SZ};
    const UserValue programs_{shell_folders_key, L"Programs", start_menu.native(), REG_EXPAND_SZ};
    const UserValue no_menus_{wine_overrides_key, L"winemenubuilder.exe", L"", REG_SZ};
};

bool succeeded(const std::optional<ExitStatus>& status)
{
    return status && status->exited && status->code == 0;
}

// One story, step by step: each step needs the one before it.
TEST(Installer, InstallsForTheUserServesAndUninstallsLeavingTheData)
{
    ASSERT_FALSE(read_user_value(uninstall_key, L"DisplayName")) << "Quillmere is installed already";
    // The user's folders, with a Hebrew name and a space, as a Hebrew-speaking user's are.
    const UserFolders user(u8"נתונים מקומיים");
    const auto& installed = user.installed;
    const auto& data = user.data;

    ASSERT_TRUE(succeeded(user.run(QM_INSTALLER, {"/S"}))) << "the silent install failed";
    for (const auto* file : {"quillmere.exe", "uninstall.exe", "templates/index.html", "static/app_icon.ico",
                             "static/pdfjs/pdf.min.mjs", "static/pdfjs/pdf.worker.min.mjs",
                             "static/fold_table.js", "static/program_limits.js"}) {
        EXPECT_TRUE(fs::is_regular_file(installed / file)) << file;
    }
    EXPECT_TRUE(fs::is_regular_file(user.shortcut));

    EXPECT_EQ(user_value(uninstall_key, L"DisplayName"), "Quillmere");
    EXPECT_EQ(user_value(uninstall_key, L"DisplayVersion"), QM_VERSION);
    const auto icon = user_value(uninstall_key, L"DisplayIcon");
    ASSERT_TRUE(icon.ends_with(",0")) << icon;
    EXPECT_TRUE(fs::equivalent(fs::path(platform::wide_from_utf8(icon.substr(0, icon.size() - 2))),
                               installed / "quillmere.exe"))
        << icon;
    const auto uninstaller = quoted_program(user_value(uninstall_key, L"UninstallString"), "");
    const auto quiet_uninstaller = quoted_program(user_value(uninstall_key, L"QuietUninstallString"), " /S");
    ASSERT_TRUE(uninstaller && quiet_uninstaller) << user_value(uninstall_key, L"QuietUninstallString");
    EXPECT_TRUE(fs::equivalent(*uninstaller, installed / "uninstall.exe"));
    EXPECT_EQ(*uninstaller, *quiet_uninstaller);

    {
        auto environment = program_environment(user.appdata);
        environment.emplace_back("QUILLMERE_DIAGNOSTICS", std::nullopt);
        ChildProcess program(installed / "quillmere.exe", {}, environment);
        ASSERT_TRUE(wait_for_port(5000, 60s)) << "the installed program does not serve";
        httplib::Client client("127.0.0.1", 5000);
        const auto page = client.Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("<title>Quillmere</title>"), std::string::npos);
        const auto script = client.Get("/static/app.js");
        ASSERT_TRUE(script);
        EXPECT_EQ(script->status, 200) << "static/ is not found beside the executable";
        const auto reader = client.Get("/static/pdfjs/pdf.min.mjs");
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->status, 200) << "the reader's PDF.js is not installed";
        EXPECT_TRUE(fs::is_regular_file(data / "quillmere.log")) << "the diagnostics log is not in the data folder";
    }

    ASSERT_TRUE(succeeded(user.run(*quiet_uninstaller, {"/S"}))) << "the silent uninstall failed";
    // The uninstaller works from a copy of itself, which outlives the process started;
    // the copy removes its registration after the files.
    EXPECT_TRUE(holds_within(60s, [&] { return !fs::exists(installed) && !fs::exists(user.shortcut); }))
        << "the program's files or its shortcut stay";
    EXPECT_TRUE(holds_within(60s, [&] { return !read_user_value(uninstall_key, L"DisplayName"); }))
        << "the uninstaller stays registered";
    EXPECT_EQ(user.data_settings(), user.settings);
    EXPECT_TRUE(fs::exists(data / "quillmere.log"));
}

// Every installed file with its content.
std::map<fs::path, std::string> installed_files(const fs::path& folder)
{
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.emplace(fs::relative(entry.path(), folder), read_file(entry.path()));
        }
    }
    return files;
}

// What tells the installer that Quillmere runs: the program itself, its mark alone (as
// when it runs from another folder), or its file in use alone (as a Quillmere too old
// to hold the mark).
enum class Running { Program, MarkOnly, FileInUseOnly };

struct RunningCase {
    const char* name;
    Running running;
};

class HoldsQuillmere {
public:
    HoldsQuillmere(Running running, const UserFolders& user)
    {
        switch (running) {
        case Running::Program: {
            auto environment = program_environment(user.appdata);
            environment.emplace_back("QUILLMERE_DIAGNOSTICS", std::nullopt);
            program_ = std::make_unique<ChildProcess>(user.installed / "quillmere.exe", std::vector<std::string>{},
                                                      environment);
            serves_ = wait_for_port(5000, 60s);
            break;
        }
        case Running::MarkOnly:
            handle_ = ::CreateMutexW(nullptr, FALSE, L"Local\\Quillmere.Running");
            serves_ = handle_ != nullptr;
            break;
        case Running::FileInUseOnly:
            // Shared for reading only, as Windows holds a running program's file.
            handle_ = ::CreateFileW((user.installed / "quillmere.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
            serves_ = handle_ != INVALID_HANDLE_VALUE;
            break;
        }
    }
    ~HoldsQuillmere()
    {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    HoldsQuillmere(const HoldsQuillmere&) = delete;
    HoldsQuillmere& operator=(const HoldsQuillmere&) = delete;

    bool holds() const { return serves_; }

private:
    std::unique_ptr<ChildProcess> program_;
    HANDLE handle_ = nullptr;
    bool serves_ = false;
};

// Each way of running, in one process: the install is made once.
TEST(Installer, RefusesToUpgradeOrUninstallWhileQuillmereRunsAndUpgradesOnceItHasEnded)
{
    ASSERT_FALSE(read_user_value(uninstall_key, L"DisplayName")) << "Quillmere is installed already";
    // No space: the uninstaller takes the folder to work on unquoted, last (`_?=`).
    const UserFolders user(u8"נתונים");
    ASSERT_TRUE(succeeded(user.run(QM_INSTALLER, {"/S"}))) << "the silent install failed";
    const auto files = installed_files(user.installed);
    const fs::path uninstaller = user.installed / "uninstall.exe";
    // `_?=` keeps the uninstaller from working from a copy of itself, whose status
    // nobody sees, and so lets it say whether it refused.
    const std::string in_place = "_?=" + platform::utf8_from_path(user.installed);

    for (const RunningCase c : {RunningCase{"the program", Running::Program},
                                RunningCase{"its mark alone", Running::MarkOnly},
                                RunningCase{"its file in use alone", Running::FileInUseOnly}}) {
        SCOPED_TRACE(c.name);
        const HoldsQuillmere running(c.running, user);
        ASSERT_TRUE(running.holds());
        const auto upgrade = user.run(QM_INSTALLER, {"/S"});
        ASSERT_TRUE(upgrade && upgrade->exited);
        EXPECT_NE(upgrade->code, 0) << "the upgrade went on";
        const auto uninstall = user.run(uninstaller, {"/S", in_place});
        ASSERT_TRUE(uninstall && uninstall->exited);
        EXPECT_NE(uninstall->code, 0) << "the uninstall went on";
        EXPECT_TRUE(installed_files(user.installed) == files) << "installed files changed";
        EXPECT_TRUE(fs::is_regular_file(user.shortcut));
        EXPECT_EQ(user_value(uninstall_key, L"DisplayName"), "Quillmere");
    }

    // Once it has ended, the upgrade is made whole, and the data stays.
    ASSERT_TRUE(succeeded(user.run(QM_INSTALLER, {"/S"}))) << "the upgrade failed";
    EXPECT_TRUE(installed_files(user.installed) == files) << "installed files differ from the installer's";
    EXPECT_EQ(user.data_settings(), user.settings);
    EXPECT_TRUE(succeeded(user.run(uninstaller, {"/S", in_place}))) << "the uninstall failed";
    EXPECT_FALSE(fs::exists(user.installed / "quillmere.exe"));
    EXPECT_FALSE(read_user_value(uninstall_key, L"DisplayName")) << "the uninstaller stays registered";
    EXPECT_EQ(user.data_settings(), user.settings);
}

}  // namespace
}  // namespace qm::testing
