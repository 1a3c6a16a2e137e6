/*
 * Runs a program as a POSIX child process for tests and watches how it ends. The constructor
 * merges the changes into this process's environment and spawns the child; wait_for_exit polls for
 * its end, and kill, which the destructor also calls, forces it. Both record the outcome in
 * status_, which marks the child as reaped, so its pid is neither waited for nor signalled again.
 * The free functions probe a loopback port, supply the program's path and environment, and read a
 * process's resident memory.
 */
#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qm::testing {

namespace {

ExitStatus decode(int status)
{
    if (WIFEXITED(status)) {
        return {true, WEXITSTATUS(status)};
    }
    // For a signalled end the code is the signal number: exit code 3 gives {true, 3}, death by
    // SIGKILL gives {false, 9}.
    return {false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<EnvironmentChange>& environment_changes)
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos) {
            // Splits at the first equals sign, so "A=b=c" gives name "A" and value "b=c".
            environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // Applied in order, so a later change to the same name wins. An empty string leaves the
    // variable set but empty; only nullopt removes it.
    for (const auto& [name, value] : environment_changes) {
        if (value) {
            environment[name] = *value;
        } else {
            environment.erase(name);
        }
    }
    std::vector<std::string> env_storage;
    for (const auto& [name, value] : environment) {
        env_storage.push_back(name + "=" + value);
    }
    std::vector<std::string> arg_storage{program.string()};
    arg_storage.insert(arg_storage.end(), arguments.begin(), arguments.end());

    // argv and envp point into the strings' own buffers, so both storage vectors must be complete
    // before this and stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : arg_storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_storage) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    if (::posix_spawn(&pid_, arg_storage.front().c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("cannot start " + program.string());
    }
}

ChildProcess::~ChildProcess()
{
    kill();
}

std::optional<ExitStatus> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout)
{
    if (status_) {
        return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = decode(status);
            return status_;
        }
        // Checked after waitpid, so a zero timeout still asks once, without sleeping.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::kill()
{
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // This wait may block because SIGKILL cannot be caught or ignored; it also keeps the child
        // from staying a zombie.
        if (::waitpid(pid_, &status, 0) == pid_) {
            status_ = decode(status);
        }
    }
}

bool wait_for_port(int port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt takes a fresh socket, since one whose connect failed cannot be reliably
        // reused.
        int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(sock);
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
    return {{"APPDATA", appdata.string()}, {"LOCALAPPDATA", (appdata / "Local").string()},
            {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"BROWSER", browser}};
}

std::optional<size_t> resident_bytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The kernel reports kB: "VmRSS: 2048 kB" parses as 2048, stopping at the unit, and
            // returns 2097152.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return std::nullopt;
}

}  // namespace qm::testing
