#pragma once
// The real program started as a user would start it, with a data folder of its own
// and a stand-in for the desktop's URL opener that writes down what it was asked.

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <httplib.h>

#include <chrono>
#include <memory>

namespace qm::testing {

using Clock = std::chrono::steady_clock;

class RunningProgram {
public:
    explicit RunningProgram(const std::vector<EnvironmentChange>& extra_environment = {});

    ChildProcess& process() { return *process_; }
    Clock::time_point started() const { return started_; }
    // What the stand-in opener received, once it was called; empty before.
    std::string opened_address() const;
    bool get(const std::string& path);  // true when an answer came
    httplib::Client client() const;

private:
    TempDir temp_;
    Clock::time_point started_;
    std::unique_ptr<ChildProcess> process_;
};

double seconds_between(Clock::time_point from, Clock::time_point to);

}  // namespace qm::testing
