// The real program killed right after a save was answered keeps that save: the
// process only ever ends by being killed, never by closing its database.

#include "base/json_text.h"
#include "base/paths.h"
#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::testing {
namespace {

TEST(ReadingKilled, ASaveAnsweredBeforeTheKillIsThereOnTheNextRun)
{
    TempDir data_root;
    const std::vector<EnvironmentChange> same_data{{"APPDATA", utf8_of(data_root.path())}};
    for (int page = 1; page <= 3; ++page) {
        RunningProgram program(same_data);
        auto client = program.client();
        if (page > 1) {
            auto read = client.Get("/get_position?path=/books/a.pdf");
            ASSERT_TRUE(read && read->status == 200);
            EXPECT_EQ(Json::parse(read->body)["position"]["page"], page - 1);
        }
        const Json body{{"positions", Json::array({Json{{"path", "/books/a.pdf"}, {"page", page}, {"pages", 9},
                                                        {"zoom", "auto"}, {"top", 0.5}, {"rotation", 0}}})}};
        auto saved = client.Post("/save_positions", body.dump(), "application/json");
        ASSERT_TRUE(saved && saved->status == 200);
        program.process().kill();  // SIGKILL; on Windows, TerminateProcess
        ASSERT_TRUE(program.process().wait_for_exit(std::chrono::seconds(5)));
    }
}

}  // namespace
}  // namespace qm::testing
