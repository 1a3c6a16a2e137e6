#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "tests/support/desktop_opener.h"

#include <fstream>
#include <thread>

namespace qm::testing {

RunningProgram::RunningProgram(const std::vector<EnvironmentChange>& extra_environment)
{
    // Another program on the port (another build's tests, say) would answer in its place.
    const auto give_up = Clock::now() + std::chrono::seconds(90);
    while (wait_for_port(5000, std::chrono::milliseconds(50)) && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    started_ = Clock::now();
    std::vector<EnvironmentChange> environment = install_desktop_opener(temp_.path());
    environment.insert(environment.end(), {{"APPDATA", utf8_of(temp_.path())},
                                           {"DISPLAY", std::nullopt},
                                           {"WAYLAND_DISPLAY", std::nullopt}});
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    // The cache folder beside the data folder that the test gave (and shares between its
    // runs), never the user's own.
    std::string appdata = utf8_of(temp_.path());
    bool cache_given = false;
    for (const auto& [name, value] : environment) {
        if (name == "APPDATA" && value && !value->empty()) {
            appdata = *value;
        }
        cache_given = cache_given || name == "LOCALAPPDATA";
    }
    if (!cache_given) {
        environment.emplace_back("LOCALAPPDATA", utf8_of(path_from_utf8(appdata) / "Local"));
    }
    process_ = std::make_unique<ChildProcess>(program_path(), std::vector<std::string>{}, environment);
    if (!wait_for_port(5000, std::chrono::seconds(10))) {
        ADD_FAILURE() << "the program does not listen on port 5000";
    }
    // A program that ended at once found the port taken: whatever answers there is not it.
    if (auto status = process_->wait_for_exit(std::chrono::milliseconds(100))) {
        ADD_FAILURE() << "the program ended at start with status " << status->code << ": is port 5000 taken?";
    }
}

std::string RunningProgram::opened_address() const
{
    std::error_code error;
    if (!std::filesystem::exists(temp_ / "opened", error)) {
        return {};
    }
    return read_file(temp_ / "opened");
}

httplib::Client RunningProgram::client() const
{
    httplib::Client client("127.0.0.1", 5000);
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(std::chrono::seconds(5));
    return client;
}

bool RunningProgram::get(const std::string& path)
{
    // An answer of any status counts; the result is false only when the request itself failed.
    auto result = client().Get(path);
    return static_cast<bool>(result);
}

double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace qm::testing
