// The real program killed while the page saves texts keeps every file whose save was
// answered, and none of a file whose last piece had not come.

#include "base/json_text.h"
#include "base/paths.h"
#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qm::testing {
namespace {

// The saver takes files 0 to 38 and file 39 is left half sent. The kill comes after ten answers,
// which leaves up to 29 saves for it to interrupt.
constexpr int file_count = 40;

// The files and the configuration lie in a temporary folder that outlives each run of the program,
// so a second run finds what the killed one had stored.
class TextsKilled : public ::testing::Test {
protected:
    TextsKilled()
    {
        // File k has k + 1 bytes, so no two sizes are equal and a body built with another file's
        // details would not match.
        for (int k = 0; k < file_count; ++k) {
            data_root.write("books/f" + std::to_string(k) + ".pdf", std::string(static_cast<size_t>(k + 1), 'x'));
        }
        // The root is written before the program starts, so the test never has to set it by a
        // request.
        data_root.write("Quillmere_Data/config.json",
                        Json{{"root_paths", Json::array({path_text(data_root / "books")})}}.dump());
    }

    // The details of the scan the program makes at its start, once they are ready.
    Json ready_details(httplib::Client& client)
    {
        auto started = client.Get("/start_scan");
        EXPECT_TRUE(started && started->status == 200);
        // 400 tries 50 ms apart wait about 20 seconds. An answer other than 200, or a state other
        // than "ready", counts as not yet.
        for (int tries = 0; tries < 400; ++tries) {
            auto answer = client.Get("/file_details");
            if (answer && answer->status == 200) {
                Json details = Json::parse(answer->body);
                if (details["state"] == "ready") {
                    return details;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the details never came";
        return {};
    }

    static Json piece(const Json& details, const Json& flat, size_t index, int first_page, bool last)
    {
        // Both pages hold a word made from the file's index, so a search for it gives two matches
        // when the file is whole and fewer when a page is lost.
        const std::string word = "word" + std::to_string(index);
        return Json{{"path", flat[index]["p"]},
                    {"size", details["size"][index]},
                    {"modified", details["modified"][index]},
                    {"outcome", "read"},
                    {"first_page", first_page},
                    {"pages", Json::array({word + " on a page", "and " + word + " again"})},
                    {"last", last}};
    }

    std::set<int64_t> read_now(httplib::Client& client)
    {
        auto answer = client.Get("/text_status");
        EXPECT_TRUE(answer && answer->status == 200);
        const Json status = Json::parse(answer->body);
        return status["read"].get<std::set<int64_t>>();
    }

    TempDir data_root;
    // This must stay below data_root: members are initialised in the order of their declaration,
    // and this one uses the folder's path.
    const std::vector<EnvironmentChange> same_data{{"APPDATA", utf8_of(data_root.path())}};
};

TEST_F(TextsKilled, EverySaveAnsweredIsThereAfterAKillAndNoHalfFile)
{
    std::set<int64_t> answered;
    // These two outlive the block below because the checks after the restart need them.
    size_t half_saved = 0;
    {
        RunningProgram program(same_data);
        auto client = program.client();
        const Json details = ready_details(client);
        auto result = client.Get("/get_result");
        ASSERT_TRUE(result && result->status == 200);
        const Json flat = Json::parse(result->body)["flat"];
        ASSERT_EQ(flat.size(), static_cast<size_t>(file_count));

        // A file whose last piece never comes.
        half_saved = file_count - 1;
        // The answer is awaited before the kill, so the program surely had the piece, and its
        // absence later is due to the missing last one.
        auto begun = client.Post("/save_file_text", piece(details, flat, half_saved, 0, false).dump(), "application/json");
        ASSERT_TRUE(begun && begun->status == 200);

        // Saves go on in a thread of their own while the program is killed.
        std::atomic<size_t> count{0};
        std::mutex answered_lock;
        std::thread saver([&] {
            // The thread has its own client, so no connection is shared with the main thread.
            httplib::Client own = program.client();
            for (size_t k = 0; k + 1 < file_count; ++k) {
                auto saved = own.Post("/save_file_text", piece(details, flat, k, 0, true).dump(), "application/json");
                // The kill shows up here as a missing answer. The file is then not recorded, since
                // it may or may not have been stored, and the thread ends.
                if (!saved || saved->status != 200) {
                    return;
                }
                std::lock_guard lock(answered_lock);
                answered.insert(static_cast<int64_t>(k));
                // The count goes up after the insert, so once it reads 10 the set holds at least
                // ten files.
                ++count;
            }
        });
        while (count < 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        program.process().kill();  // SIGKILL; on Windows, TerminateProcess
        ASSERT_TRUE(program.process().wait_for_exit(std::chrono::seconds(5)));
        // With the program gone the next save fails and the thread returns. Only after the join
        // does the main thread read the set.
        saver.join();
    }
    RunningProgram program(same_data);
    auto client = program.client();
    // The indexes recorded before the kill are compared with those of this scan, which relies on
    // the unchanged files getting the same order.
    ready_details(client);
    const std::set<int64_t> read = read_now(client);
    // The check goes one way only: one file more may be there, stored just before the kill with
    // its answer lost.
    for (int64_t k : answered) {
        EXPECT_TRUE(read.contains(k)) << "file " << k << " was saved before the kill";
    }
    EXPECT_FALSE(read.contains(static_cast<int64_t>(half_saved)));
    // Each file read is there whole: both its pages.
    for (int64_t k : read) {
        // This needs whole-word matching: if word1 also found word10, the count would exceed two.
        auto found = client.Get("/search_text?q=word" + std::to_string(k) + "&limit=10");
        ASSERT_TRUE(found && found->status == 200);
        EXPECT_EQ(Json::parse(found->body)["matches"].size(), 2u) << "file " << k;
    }
}

}  // namespace
}  // namespace qm::testing
