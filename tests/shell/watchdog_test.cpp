/*
 * Checks page_state on pairs of nanosecond timestamps, then the /heartbeat route that records such
 * a timestamp in a running server. The table covers both sides of the limit and heartbeats that
 * lie in the future. The route tests set last_heartbeat directly, send one request and read the
 * value back.
 */
#include "shell/watchdog.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// In nanoseconds, so `+ 1` in the table is the smallest step past a limit.
constexpr int64_t second = 1'000'000'000;

struct AgeCase {
    std::string name;
    int64_t last_heartbeat;
    int64_t now;
    PageState expected;
};

std::ostream& operator<<(std::ostream& out, const AgeCase& c)
{
    return out << c.name << ": last " << c.last_heartbeat << " ns, now " << c.now << " ns";
}

class PageStateOf : public ::testing::TestWithParam<AgeCase> {};

TEST_P(PageStateOf, HeartbeatAge)
{
    EXPECT_EQ(page_state(GetParam().last_heartbeat, GetParam().now), GetParam().expected);
}

// With a heartbeat at 100 s, an age of 105 - 100 = 5 s is still alive and one nanosecond more is
// gone. A heartbeat at 115 s seen at 100 s has an age of -15 s and is alive. Negative times follow
// the same sum: -9 - (-15) = 6 s, so gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageStateOf,
    ::testing::Values(AgeCase{"just now", 100 * second, 100 * second, PageState::Alive},
                      AgeCase{"exactly at the limit", 100 * second, 105 * second, PageState::Alive},
                      AgeCase{"just past the limit", 100 * second, 105 * second + 1, PageState::Gone},
                      AgeCase{"long ago", 100 * second, 1000 * second, PageState::Gone},
                      AgeCase{"in the start-up grace", 115 * second, 100 * second, PageState::Alive},
                      AgeCase{"grace and limit over", 115 * second, 120 * second + 1, PageState::Gone},
                      AgeCase{"monotonic clock near zero", -15 * second, -9 * second, PageState::Gone}),
    testing::CaseName());

class HeartbeatRoute : public testing::ServerTest {};

TEST_F(HeartbeatRoute, AnswersOkAndRecordsTheMoment)
{
    // Reset so that only a write by the route can bring the value up to `before`.
    program().heartbeat.last_heartbeat = 0;
    const int64_t before = monotonic_now();
    auto result = client().Get("/heartbeat");
    const int64_t after = monotonic_now();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "OK");
    EXPECT_GE(program().heartbeat.last_heartbeat.load(), before);
    EXPECT_LE(program().heartbeat.last_heartbeat.load(), after);
}

TEST_F(HeartbeatRoute, EndsTheStartUpGraceAtOnce)
{
    // A time 15 s ahead stands for the grace; the route must overwrite it even though the new
    // value is smaller.
    program().heartbeat.last_heartbeat = monotonic_now() + 15 * second;
    ASSERT_TRUE(client().Get("/heartbeat"));
    EXPECT_LE(program().heartbeat.last_heartbeat.load(), monotonic_now());
}

}  // namespace
}  // namespace qm
