// The life of the real program: the browser opener and "/shutdown".

#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm::testing {
namespace {

TEST(ProgramLife, AsksTheDesktopToOpenItsPageAboutOneSecondAfterStart)
{
    RunningProgram program;
    std::string address;
    // The opener's address stays empty until the program has asked for its page; after 10 seconds
    // without one the loop gives up and the comparison below fails on the empty string.
    while (address.empty() && seconds_between(program.started(), Clock::now()) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        address = program.opened_address();
    }
    const double after = seconds_between(program.started(), Clock::now());
    EXPECT_EQ(address, "http://127.0.0.1:5000/");
    EXPECT_GE(after, 1.0);
    EXPECT_LT(after, 5.0);
}

TEST(ProgramLife, ShutdownEndsAtOnceWithStatusZeroAndNoAnswer)
{
    RunningProgram program;
    // An answer here proves the server is up, so the missing answer to "/shutdown" cannot come
    // from a program still starting.
    ASSERT_TRUE(program.get("/heartbeat"));
    auto client = program.client();
    auto result = client.Get("/shutdown");
    // The streamed text is evaluated only on failure, when `result` does hold a response.
    EXPECT_FALSE(result) << "answered " << result->status;
    auto status = program.process().wait_for_exit(std::chrono::seconds(3));
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace qm::testing
