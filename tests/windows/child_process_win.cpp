// The Windows twin of tests/support/child_process.cpp.
#include "tests/support/child_process.h"

#include "platform/wide_text_win.h"

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qm::testing {

namespace {

// The children's process handles, held until their end is known so that no other
// process can take their ids meanwhile.
std::mutex children_mutex;
// The constructor adds an entry and forget() drops it, so a missing id means that the child's end
// is already recorded or that it was not started here.
std::map<pid_t, HANDLE> children;

HANDLE handle_of(pid_t pid)
{
    std::lock_guard lock(children_mutex);
    const auto found = children.find(pid);
    return found == children.end() ? nullptr : found->second;
}

// Once the handle is closed, the system may give the id to another process, so callers record the
// status first. A second call for the same id finds nothing and does nothing.
void forget(pid_t pid)
{
    std::lock_guard lock(children_mutex);
    if (const auto found = children.find(pid); found != children.end()) {
        ::CloseHandle(found->second);
        children.erase(found);
    }
}

// Names compare regardless of case in a Windows environment.
struct NoCase {
    // With this order "Path" and "PATH" are one key, so a change to "PATH" replaces the value of
    // an inherited "Path" instead of adding a second entry.
    bool operator()(const std::wstring& a, const std::wstring& b) const { return ::_wcsicmp(a.c_str(), b.c_str()) < 0; }
};

// The block CreateProcessW takes: "NAME=value" entries, each ended by a NUL, sorted.
std::wstring environment_block(const std::vector<EnvironmentChange>& changes)
{
    std::map<std::wstring, std::wstring, NoCase> environment;
    wchar_t* inherited = ::GetEnvironmentStringsW();
    // The inherited block has the same layout as the one built below: each step skips an entry and
    // its NUL, and an empty entry marks the end.
    for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Entries such as "=C:=C:\x" name the drives' current folders: kept as they are.
        const auto equals = text.find(L'=', 1);
        // The search began at index 1, so "=C:=C:\x" splits into the name "=C:" and the value
        // "C:\x". An entry with no such sign is left out.
        if (equals != std::wstring::npos) {
            environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    ::FreeEnvironmentStringsW(inherited);
    // Changes apply in order, so the last one for a name wins: a caller can append a nullopt to a
    // list that sets the variable and so remove it.
    for (const auto& [name, value] : changes) {
        if (value) {
            environment[platform::wide_from_utf8(name)] = platform::wide_from_utf8(*value);
        } else {
            environment.erase(platform::wide_from_utf8(name));
        }
    }
    std::wstring block;
    for (const auto& [name, value] : environment) {
        block += name + L"=" + value;
        block += L'\0';
    }
    // This extra NUL ends the whole block: A=1 and B=2 give "A=1", NUL, "B=2", NUL, NUL.
    block += L'\0';
    return block;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<EnvironmentChange>& environment_changes)
{
    std::wstring command_line;
    // The child reads its argv[0] from the command line, so the program's path goes there too,
    // although CreateProcessW also receives it separately.
    platform::append_command_line_argument(command_line, program.native());
    for (const auto& argument : arguments) {
        platform::append_command_line_argument(command_line, platform::wide_from_utf8(argument));
    }
    // Both strings are modifiable locals because CreateProcessW takes non-const pointers and may
    // write into the command line.
    std::wstring environment = environment_block(environment_changes);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          environment.data(), nullptr, &startup, &process)) {
        throw std::runtime_error("cannot start " + platform::utf8_from_path(program) + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
    ::CloseHandle(process.hThread);
    pid_ = static_cast<pid_t>(process.dwProcessId);
    // The process handle stays open in the map; waiting, killing and measuring memory all look it
    // up there by id.
    std::lock_guard lock(children_mutex);
    children[pid_] = process.hProcess;
}

ChildProcess::~ChildProcess()
{
    // kill() waits for the child to be gone, so an owner that declares its temporary folder before
    // the ChildProcess removes the folder only after the child has ended.
    kill();
}

std::optional<ExitStatus> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout)
{
    // The first known end is kept, because the handle is closed once it is recorded and could not
    // be asked again.
    if (status_) {
        return status_;
    }
    // A negative timeout counts as zero, which only checks whether the child has ended already.
    const HANDLE process = handle_of(pid_);
    if (process == nullptr ||
        ::WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(timeout.count(), 0))) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    // Windows has no signals, so an end seen here counts as an exit even after a crash: the code
    // 0xC0000005 of an access violation becomes -1073741819.
    status_ = ExitStatus{true, static_cast<int>(code)};
    forget(pid_);
    return status_;
}

// Ending a child is reported as POSIX reports SIGKILL: not exited, "signal" 9.
constexpr int killed = 9;

void ChildProcess::kill()
{
    if (pid_ <= 0 || status_) {
        return;
    }
    // TerminateProcess only starts the ending, hence the unlimited wait before the status is
    // recorded. A child that had ended by itself, but whose end wait_for_exit() had not yet seen,
    // is also recorded as killed.
    if (const HANDLE process = handle_of(pid_)) {
        ::TerminateProcess(process, killed);
        ::WaitForSingleObject(process, INFINITE);
        status_ = ExitStatus{false, killed};
        forget(pid_);
    }
}

bool wait_for_port(int port, std::chrono::milliseconds timeout)
{
    // Winsock must be started before any socket call; the static does this once per process and
    // keeps the result for later calls.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is checked only between attempts: a zero timeout makes no attempt at all, and a
    // slow connect can run past the limit.
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt uses a fresh socket, closed whether or not it connected, so a successful
        // check leaves no connection open.
        const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::closesocket(sock);
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::filesystem::path program_path()
{
    return QM_EXECUTABLE;
}

std::vector<EnvironmentChange> program_environment(const std::filesystem::path& appdata, const std::string& browser)
{
    // Diagnostics stay on stderr, where tests read them, instead of a log in the data folder.
    return {{"APPDATA", platform::utf8_from_path(appdata)},
            {"LOCALAPPDATA", platform::utf8_from_path(appdata / "Local")},
            {"BROWSER", browser},
            {"QUILLMERE_DIAGNOSTICS", "stderr"}};
}

// Works only for a child started here whose end is not yet recorded, since it needs the stored
// handle. The figure is the working set, the Windows counterpart of resident memory.
std::optional<size_t> resident_bytes(pid_t pid)
{
    const HANDLE process = handle_of(pid);
    PROCESS_MEMORY_COUNTERS counters{};
    if (process == nullptr || !::GetProcessMemoryInfo(process, &counters, sizeof(counters))) {
        return std::nullopt;
    }
    return counters.WorkingSetSize;
}

}  // namespace qm::testing
