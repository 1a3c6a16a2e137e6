#pragma once
// Starting the real program (or any executable) from a test.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace qm::testing {

// A change to the child's environment: a value sets the variable, nullopt removes it.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

struct ExitStatus {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // the exit status, or the signal's number
};

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::vector<EnvironmentChange>& environment_changes = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The child's end, once it has come within `timeout`.
    std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout);
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// True once something accepts connections on 127.0.0.1:`port`.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

// The program under test: build/quillmere.
std::filesystem::path program_path();

// The environment for the program under test: `appdata` as its data root, no
// desktop, and `browser` as the command that opens its page.
std::vector<EnvironmentChange> program_environment(const std::filesystem::path& appdata,
                                                   const std::string& browser = "/bin/true");

// Resident memory of a process, in bytes (VmRSS).
std::optional<size_t> resident_bytes(pid_t pid);

}  // namespace qm::testing
