// How long the real program lives without its page. Each case takes tens of seconds.

#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm::testing {
namespace {

// A loaded machine may wake the watchdog a little late; it must never end early.
constexpr double lateness = 0.6;

// Waits for the end and returns when it came, in seconds after `from`.
double seconds_until_exit(RunningProgram& program, Clock::time_point from)
{
    auto status = program.process().wait_for_exit(std::chrono::seconds(40));
    const double at = seconds_between(from, Clock::now());
    if (!status) {
        ADD_FAILURE() << "still running after 40 seconds";
        return at;
    }
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    return at;
}

TEST(WatchdogTiming, WithoutAnyHeartbeatEndsBetween20And22SecondsAfterStart)
{
    RunningProgram program;
    const double at = seconds_until_exit(program, program.started());
    EXPECT_GE(at, 20.0);
    EXPECT_LE(at, 22.0 + lateness);
}

TEST(WatchdogTiming, OneHeartbeatThenSilenceEndsFiveToSevenSecondsAfterIt)
{
    RunningProgram program;
    std::this_thread::sleep_until(program.started() + std::chrono::seconds(3));
    const auto sent = Clock::now();
    ASSERT_TRUE(program.get("/heartbeat"));
    const double at = seconds_until_exit(program, sent);
    EXPECT_GE(at, 5.0);
    EXPECT_LE(at, 7.0 + lateness);
}

TEST(WatchdogTiming, HeartbeatsEveryFourSecondsKeepItAlivePastTheGrace)
{
    RunningProgram program;
    auto sent = Clock::now();
    for (int beat = 0; beat < 8; ++beat) {
        sent = Clock::now();
        ASSERT_TRUE(program.get("/heartbeat")) << "no answer to heartbeat " << beat;
        std::this_thread::sleep_until(sent + std::chrono::seconds(4));
        ASSERT_FALSE(program.process().wait_for_exit(std::chrono::milliseconds(0))) << "ended after heartbeat " << beat;
    }
    const double at = seconds_until_exit(program, sent);
    EXPECT_GE(at, 5.0);
    EXPECT_LE(at, 7.0 + lateness);
}

}  // namespace
}  // namespace qm::testing
