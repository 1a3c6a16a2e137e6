// The watchdog measures the page's silence on the monotonic clock: the real program
// runs with its wall clock set by libfaketime, which jumps it while the test runs.

#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace qm::testing {
namespace {

// Empty when the build found no libfaketime.
const std::filesystem::path faketime_library = QM_FAKETIME_LIBRARY;

TEST(WatchdogClock, WallClockJumpsNeitherEndTheProgramNorKeepItAlive)
{
    if (faketime_library.empty() || !std::filesystem::exists(faketime_library)) {
        GTEST_SKIP() << "libfaketime is not installed";
    }
    TempDir temp;
    const auto offset = temp.write("offset", "+0\n");
    const auto set_offset = [&](const char* text) {
        std::ofstream(offset, std::ios::trunc) << text << "\n";
    };
    RunningProgram program({{"LD_PRELOAD", faketime_library.string()},
                            {"FAKETIME_TIMESTAMP_FILE", offset.string()},
                            {"FAKETIME_NO_CACHE", "1"},
                            {"DONT_FAKE_MONOTONIC", "1"}});
    Clock::time_point sent;
    const auto beat = [&] {
        sent = Clock::now();
        return program.get("/heartbeat");
    };
    const auto alive_after = [&](std::chrono::milliseconds wait) {
        std::this_thread::sleep_until(sent + wait);
        return !program.process().wait_for_exit(std::chrono::milliseconds(0));
    };

    // Each jump comes just after a heartbeat; the watchdog looks at least once
    // before the next one (it looks every 2 seconds).
    ASSERT_TRUE(beat());
    set_offset("+1h");  // a time synchronisation, or a laptop waking up
    ASSERT_TRUE(alive_after(std::chrono::milliseconds(3500))) << "ended when the wall clock jumped forward";
    ASSERT_TRUE(beat());
    ASSERT_TRUE(alive_after(std::chrono::milliseconds(3500)));
    ASSERT_TRUE(beat());
    set_offset("-2h");

    // The page is gone: a wall clock two hours behind must not keep the program alive.
    auto status = program.process().wait_for_exit(std::chrono::seconds(30));
    const double at = seconds_between(sent, Clock::now());
    ASSERT_TRUE(status) << "still running 30 seconds after the last heartbeat";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_GE(at, 5.0);
    EXPECT_LE(at, 7.6);
}

}  // namespace
}  // namespace qm::testing
