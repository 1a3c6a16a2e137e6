// The real program forgets what the page learned of the files of a root the user removes:
// from the answer to "/update_paths" on, their words are not found and their covers not
// served, their rows leave the database without a scan, and a restart brings none of it
// back. A root only missing keeps its files' rows, and where the user left each file stays.

#include "base/base64.h"
#include "base/database.h"
#include "base/json_text.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {
namespace {

// Asks until `ready` holds, for a minute at most.
bool eventually(const std::function<bool()>& ready)
{
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (Clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Beats the heartbeat of the program, as its page would, so that it does not end by
// itself on a slow machine while the test is on its way.
class HeartbeatKeeper {
public:
    explicit HeartbeatKeeper(const RunningProgram& program)
        : beating_([this, client = program.client()]() mutable {
              std::unique_lock lock(mutex_);
              while (!stopped_) {
                  lock.unlock();
                  client.Get("/heartbeat");
                  lock.lock();
                  stop_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopped_; });
              }
          })
    {
    }
    ~HeartbeatKeeper()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        stop_.notify_all();
        beating_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopped_ = false;
    std::thread beating_;  // last: it uses the members above
};

Json json_of(const httplib::Result& answer)
{
    return answer && answer->status == 200 ? Json::parse(answer->body) : Json();
}

class ForgottenRoots : public ::testing::Test {
protected:
    ForgottenRoots()
    {
        data_root.write("one/a.pdf", "%PDF-1.4 the first file");
        data_root.write("two/b.pdf", "%PDF-1.4 the second, a little longer");
        data_root.write("Quillmere_Data/config.json", Json{{"root_paths", Json::array({one, two})}}.dump());
    }

    // The details of the library, once they are ready.
    static Json ready_details(httplib::Client& client)
    {
        Json details;
        EXPECT_TRUE(eventually([&] {
            details = json_of(client.Get("/file_details"));
            return details.is_object() && details["state"] == "ready";
        })) << "the details never came";
        return details;
    }

    // Saves the text and the cover of each file of the library, as the page does.
    static void learn_every_file(httplib::Client& client)
    {
        ASSERT_EQ(json_of(client.Get("/start_scan"))["status"], "started");
        const Json details = ready_details(client);
        const Json flat = json_of(client.Get("/get_result"))["flat"];
        ASSERT_EQ(flat.size(), 2u);
        for (size_t i = 0; i < flat.size(); ++i) {
            const std::string path = flat[i]["p"];
            const Json file{{"path", path}, {"size", details["size"][i]}, {"modified", details["modified"][i]}};
            Json text = file;
            text.update(Json{{"outcome", "read"},
                             {"first_page", 0},
                             {"pages", Json::array({"the words of " + word_of(path)})},
                             {"last", true}});
            Json cover = file;
            cover.update(Json{{"pages", 1}, {"title", ""}, {"author", ""}, {"cover", base64_encoded(jpeg_of(path))}});
            for (const auto& [route, body] : {std::pair{"/save_file_text", text}, {"/save_file_details", cover}}) {
                auto saved = client.Post(route, body.dump(), "application/json");
                ASSERT_TRUE(saved && saved->status == 200) << route << " " << path;
            }
        }
    }

    // The word only the text of the file at `path` holds, and the bytes of its cover.
    static std::string word_of(const std::string& path) { return path.ends_with("a.pdf") ? "alpha" : "beta"; }
    static std::string jpeg_of(const std::string& path) { return "\xFF\xD8\xFF\xE0 cover of " + path; }

    static size_t found(httplib::Client& client, const std::string& path)
    {
        return json_of(client.Get("/search_text?q=" + word_of(path)))["matches"].size();
    }
    static int cover_status(httplib::Client& client, const std::string& path)
    {
        auto answer = client.Get("/cover?path=" + httplib::detail::encode_query_param(path));
        return answer ? answer->status : -1;
    }
    static void update_paths(httplib::Client& client, const Json& paths)
    {
        EXPECT_EQ(json_of(client.Post("/update_paths", Json{{"paths", paths}}.dump(), "application/json"))["status"],
                  "saved");
    }

    // The rows the cache file (in the folder RunningProgram puts beside the data folder)
    // holds of the file at `path`, read apart from the program.
    int64_t rows_of(const std::string& path) const
    {
        db::Database database =
            db::Database::open(data_root / "Local" / platform::cache_folder_name() / "cache.db");
        int64_t count = 0;
        for (const char* table : {"file_facts", "text_files"}) {
            db::Statement rows = database.prepare(std::string("SELECT count(*) FROM ") + table + " WHERE path = ?1");
            rows.bind_text(1, path);
            count += rows.step() == db::Step::Row ? rows.column_integer(0) : 1;
        }
        return count;
    }

    TempDir data_root;
    const std::string one = path_text(data_root / "one");
    const std::string two = path_text(data_root / "two");
    const std::string a = one + "/a.pdf";
    const std::string b = two + "/b.pdf";
    const std::vector<EnvironmentChange> same_data{{"APPDATA", utf8_of(data_root.path())}};
};

TEST_F(ForgottenRoots, ARemovedRootsTextsAndCoversGoAtOnceAndStayGone)
{
    const Json position{{"path", b}, {"page", 3}, {"pages", 9}, {"zoom", "auto"}, {"top", 0.5}, {"rotation", 0}};
    {
        RunningProgram program(same_data);
        HeartbeatKeeper beats(program);
        auto client = program.client();
        learn_every_file(client);
        ASSERT_FALSE(HasFatalFailure());
        auto saved = client.Post("/save_positions", Json{{"positions", Json::array({position})}}.dump(),
                                 "application/json");
        ASSERT_TRUE(saved && saved->status == 200);
        ASSERT_EQ(found(client, a), 1u);
        ASSERT_EQ(found(client, b), 1u);
        ASSERT_EQ(cover_status(client, b), 200);
        ASSERT_EQ(rows_of(b), 2);

        // The page starts no scan here: what follows comes of the change of the roots
        // alone. The root kept is missing meanwhile, as a drive unplugged: it is still a
        // root, and its files keep their rows.
        std::filesystem::rename(data_root / "one", data_root / "one away");
        update_paths(client, Json::array({one}));
        EXPECT_EQ(found(client, b), 0u);
        EXPECT_EQ(cover_status(client, b), 404);
        EXPECT_TRUE(eventually([&] { return rows_of(b) == 0; })) << "the rows of the removed root stayed";
        EXPECT_EQ(rows_of(a), 2);
        std::filesystem::rename(data_root / "one away", data_root / "one");
        EXPECT_EQ(found(client, a), 1u);
        EXPECT_EQ(cover_status(client, a), 200);

        update_paths(client, Json::array());
        EXPECT_EQ(found(client, a), 0u);
        EXPECT_EQ(cover_status(client, a), 404);
        EXPECT_TRUE(eventually([&] { return rows_of(a) == 0; })) << "the rows of the last root stayed";
    }
    RunningProgram program(same_data);
    HeartbeatKeeper beats(program);
    auto client = program.client();
    EXPECT_EQ(found(client, a), 0u);
    EXPECT_EQ(found(client, b), 0u);
    EXPECT_EQ(cover_status(client, a), 404);
    EXPECT_EQ(cover_status(client, b), 404);
    // The index file still holds the last scan's library, whose details come back: nothing
    // of its files is known to them.
    const Json details = ready_details(client);
    EXPECT_EQ(details["known"], Json::array());
    const Json status = json_of(client.Get("/text_status"));
    EXPECT_EQ(status["read"], Json::array());
    EXPECT_EQ(rows_of(a), 0);
    EXPECT_EQ(rows_of(b), 0);
    // Where the user left a file is the user's own record: no root change removes it.
    const Json kept = json_of(client.Get("/get_position?path=" + httplib::detail::encode_query_param(b)));
    EXPECT_EQ(kept["position"]["page"], 3);
    const Json history = json_of(client.Get("/get_history"))["history"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["path"], b);
}

TEST_F(ForgottenRoots, RootsEditedByHandForgetAtTheNextStart)
{
    {
        RunningProgram program(same_data);
        HeartbeatKeeper beats(program);
        auto client = program.client();
        learn_every_file(client);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_EQ(rows_of(b), 2);
    data_root.write("Quillmere_Data/config.json", Json{{"root_paths", Json::array({one})}}.dump());
    RunningProgram program(same_data);
    HeartbeatKeeper beats(program);
    auto client = program.client();
    EXPECT_EQ(found(client, b), 0u);
    EXPECT_EQ(cover_status(client, b), 404);
    EXPECT_TRUE(eventually([&] { return rows_of(b) == 0; })) << "the rows of the root edited out stayed";
    EXPECT_EQ(rows_of(a), 2);
    EXPECT_EQ(found(client, a), 1u);
}

}  // namespace
}  // namespace qm::testing
