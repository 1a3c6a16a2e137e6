// The real program under lowered limits on descriptors and threads, with more slow
// connections than either allows: it lives, and the page's heartbeats still get
// through.

#include "tests/shell/raw_client.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace qm {
namespace {

using namespace std::chrono_literals;
using qm::testing::ChildProcess;
using qm::testing::heartbeat_status;
using qm::testing::RawConnection;

struct LimitCase : qm::testing::Named {
    int descriptors;  // 0: as it is
    int threads;      // 0: as it is
    int slow_connections;
    // The ordinary account the case runs as under the superuser. The limit on threads
    // counts every thread of the account, so each case has one of its own, or a case
    // running beside another would find its threads taken.
    uid_t account;
};

class ProgramUnderLimits : public ::testing::TestWithParam<LimitCase> {};

void run_scenario(const LimitCase& c)
{
    char pattern[] = "/tmp/qm-limits-XXXXXX";
    const std::filesystem::path appdata = ::mkdtemp(pattern);
    ChildProcess program(QM_LIMITED_LAUNCHER,
                         {std::to_string(c.descriptors), std::to_string(c.threads), qm::testing::program_path()},
                         qm::testing::program_environment(appdata));
    ASSERT_TRUE(qm::testing::wait_for_port(5000, 10s));
    // The browser is asked for a second after the start, by threads of the program's
    // own that this test does not starve.
    std::this_thread::sleep_for(1500ms);

    // Each sends half a head and then nothing, as a peer that never finishes.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < c.slow_connections; ++i) {
        try {
            slow.push_back(std::make_unique<RawConnection>(5000));
            slow.back()->send("GET /heartbeat HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n");
        } catch (const std::runtime_error&) {
            // Refused at once is as good as served.
        }
    }
    for (int beat = 0; beat < 8; ++beat) {
        // The page's heartbeats come every two seconds and may take five.
        EXPECT_EQ(heartbeat_status(5000, 3s), 200) << "heartbeat " << beat;
        std::this_thread::sleep_for(250ms);
    }
    const auto ended = program.wait_for_exit(0ms);
    EXPECT_FALSE(ended.has_value()) << "the program ended: " << (ended->exited ? "status " : "signal ")
                                    << ended->code;
    program.kill();
    std::filesystem::remove_all(appdata);
}

// The limit on threads does not bind the superuser: the scenario then runs, the
// program included, as an ordinary account.
TEST_P(ProgramUnderLimits, LivesAndAnswersHeartbeats)
{
    const auto& c = GetParam();
    if (::geteuid() != 0) {
        run_scenario(c);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(c.account) != 0 || ::setuid(c.account) != 0) {
            std::_Exit(3);
        }
        run_scenario(c);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed (3: could not become an ordinary account)";
}

INSTANTIATE_TEST_SUITE_P(Limits, ProgramUnderLimits,
                         ::testing::Values(LimitCase{{"few descriptors"}, 64, 0, 300, 65534},
                                           LimitCase{{"few threads"}, 0, 24, 120, 65533}),
                         qm::testing::case_name);

}  // namespace
}  // namespace qm
