// The reading routes through a real loopback server: positions, the history, the
// refusals, many clients at once, and the database across restarts of the Program.

#include "reading/reading_routes.h"
#include "tests/support/case_name.h"
#include "tests/support/long_paths.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace qm::reading {
namespace {

using testing::read_file;

// A position as the page sends it, at `page` of 10.
Json position(int page = 3)
{
    // The defaults pass the route's checks, so a test that spoils one member knows which one
    // caused the refusal. Page must stay within 1 to 10 here: a caller passing 11 would build an
    // entry the route refuses.
    return Json{{"page", page}, {"pages", 10}, {"zoom", "page-width"}, {"top", 0.25}, {"rotation", 90}};
}

// Takes the members by value, so the path is written into a copy and a caller may reuse its own
// fields.
Json entry(const std::string& path, Json fields = position())
{
    fields["path"] = path;
    return fields;
}

Json batch(std::vector<Json> entries)
{
    // The vector turns into a JSON array whatever its size, so a batch of one entry is still sent
    // as a list.
    return Json{{"positions", Json(std::move(entries))}};
}

// The value with its members' order dropped, which carries no meaning in an answer.
nlohmann::json unordered(const Json& value)
{
    // nlohmann::json keeps an object's members sorted by key, so two texts that differ only in
    // member order parse to equal values. The order of array elements still counts.
    return nlohmann::json::parse(value.dump());
}

int64_t now_ms()
{
    using namespace std::chrono;
    // Whole milliseconds since the epoch, the unit the answers' "updated" is compared in. The test
    // server runs on this same machine, so both sides read one clock.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class ReadingRoutes : public testing::ServerTest {
protected:
    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
    // calling test goes on with whatever was stored. The whole answer is compared, so an added
    // member would fail too.
    void save(const std::vector<Json>& entries)
    {
        ASSERT_EQ(post_json("/save_positions", batch(entries)), Json({{"status", "saved"}}));
    }
    // Queries go out exactly as written here, escaped by escaped() alone.
    Json position_of(const std::string& path)
    {
        client().set_url_encode(false);
        // Null for a path with no stored position, which is what the tests look for with
        // is_null().
        return get_json("/get_position?path=" + escaped(path))["position"];
    }
    // Sends no limit, so this is the first page alone: at most default_history_limit entries,
    // which is enough for the tests that store a handful.
    Json history() { return get_json("/get_history")["history"]; }
    std::vector<std::string> history_paths()
    {
        std::vector<std::string> paths;
        // The loop keeps the answer returned by history() alive until it ends. The paths stay in
        // the answer's order, so comparing the result also checks the order of the history.
        for (const Json& entry : history()) {
            paths.push_back(entry["path"].get<std::string>());
        }
        return paths;
    }
    // Escapes characters such as "&", "?" and "#", which would otherwise end or split the query
    // value. The function sits in httplib's detail namespace, so look here first if an update of
    // the library breaks the build.
    static std::string escaped(const std::string& text) { return httplib::detail::encode_query_param(text); }
    int status_of(const std::string& method, const std::string& target, const std::string& body)
    {
        client().set_url_encode(false);
        // Whatever is not "GET" goes out as a POST, and the body is used for a POST only.
        auto result = method == "GET" ? client().Get(target) : client().Post(target, body, "application/json");
        // -1 stands for no answer at all. It equals no HTTP status, so a broken connection fails
        // the comparison instead of dereferencing an empty result.
        return result ? result->status : -1;
    }
};

// Each position's members come back as they were sent, with the time of the save.
TEST_F(ReadingRoutes, APositionComesBackAsSentWithTheTimeOfItsSave)
{
    struct Sent {
        std::string path;
        Json fields;
    };
    // Most values sit on the edge of what is accepted: page 1 of 1, pages of 2147483647, zoom of
    // 0.1 and 10, top of 0 and 1. Their refused neighbours, such as 2147483648, 0.09 and 10.01,
    // are among the BadInputs cases. The paths vary the case of the ending, the script and the
    // characters a query must escape.
    const std::vector<Sent> sent{
        {"/books/a.pdf", position()},
        {"/books/ספר.PDF", {{"page", 1}, {"pages", 1}, {"zoom", "auto"}, {"top", 0}, {"rotation", 0}}},
        {"C:/Books/b.Pdf", {{"page", 7}, {"pages", 7}, {"zoom", "page-fit"}, {"top", 1}, {"rotation", 270}}},
        {"/x/min.pdf", {{"page", 2}, {"pages", 3}, {"zoom", 0.1}, {"top", 0.5}, {"rotation", 180}}},
        {"/x/max.pdf", {{"page", 2}, {"pages", 2147483647}, {"zoom", 10}, {"top", 0.999}, {"rotation", 90}}},
        {"/x/with spaces & ?query=1#hash.pdf", {{"page", 5}, {"pages", 9}, {"zoom", 1.75}, {"top", 0}, {"rotation", 0}}},
    };
    std::vector<Json> entries;
    for (const auto& s : sent) {
        entries.push_back(entry(s.path, s.fields));
    }
    // The two readings of the clock enclose the save, so the stored time must lie between them.
    // Both bounds are inclusive, since the save may finish within one millisecond.
    const int64_t before = now_ms();
    save(entries);
    const int64_t after = now_ms();
    for (const auto& s : sent) {
        Json got = position_of(s.path);
        // Stops here when no position came back, since reading "updated" below would throw on a
        // null.
        ASSERT_TRUE(got.is_object()) << s.path;
        const int64_t updated = got["updated"].get<int64_t>();
        EXPECT_GE(updated, before);
        EXPECT_LE(updated, after);
        // The time was checked above and was not among the members sent, so it goes before the
        // comparison. Any other added member makes the comparison fail.
        got.erase("updated");
        // nlohmann::json compares numbers by value, so a top sent as 0 and answered as 0.0 still
        // counts as equal.
        EXPECT_EQ(unordered(got), unordered(s.fields)) << s.path;
    }
}

TEST_F(ReadingRoutes, AFileNeverSavedHasNoPosition)
{
    save({entry("/a.pdf")});
    // A path without a position is a normal answer with a null in it, not an error status.
    EXPECT_EQ(unordered(get_json("/get_position?path=/b.pdf")), unordered({{"status", "ok"}, {"position", nullptr}}));
    // Paths are compared exactly: another case or separator is another file.
    EXPECT_TRUE(position_of("/A.pdf").is_null());
    EXPECT_TRUE(position_of("\\a.pdf").is_null());
}

// Looking, removing and clearing before anything was stored make no database file.
TEST_F(ReadingRoutes, NothingIsWrittenBeforeAPositionIsSaved)
{
    EXPECT_TRUE(position_of("/a.pdf").is_null());
    EXPECT_TRUE(history_paths().empty());
    // Removing a path that was not stored is still answered as removed. value() gives an empty
    // text when the member is missing, so the check fails without throwing.
    EXPECT_EQ(post_json("/remove_history", Json{{"path", "/a.pdf"}}).value("status", ""), "removed");
    EXPECT_EQ(post_json("/clear_history", Json::object()).value("status", ""), "cleared");
    // Must come before the first save below, which makes the file.
    EXPECT_FALSE(std::filesystem::exists(where.database_file));
    save({entry("/a.pdf")});
    EXPECT_TRUE(std::filesystem::exists(where.database_file));
    EXPECT_EQ(history_paths(), (std::vector<std::string>{"/a.pdf"}));
}

TEST_F(ReadingRoutes, OfAPathGivenTwiceInABatchTheLastStands)
{
    // /a.pdf comes first with page 2 and last with page 9. The last one gives both the position
    // and the place in the history, so the list is /a.pdf, /b.pdf with no second entry for /a.pdf.
    save({entry("/a.pdf", position(2)), entry("/b.pdf"), entry("/a.pdf", position(9))});
    EXPECT_EQ(position_of("/a.pdf")["page"], 9);
    EXPECT_EQ(history_paths(), (std::vector<std::string>{"/a.pdf", "/b.pdf"}));
}

TEST_F(ReadingRoutes, HistoryIsNewestFirstAndRemoveAndClearEmptyIt)
{
    save({entry("/a.pdf")});
    save({entry("/b.pdf")});
    save({entry("/c.pdf"), entry("/d.pdf")});  // later in a batch is newer
    // Before this save the order is d, c, b, a. Saving /a.pdf again moves it to the front with its
    // new page and leaves a single entry for it: a, d, c, b.
    save({entry("/a.pdf", position(4))});
    EXPECT_EQ(history_paths(), (std::vector<std::string>{"/a.pdf", "/d.pdf", "/c.pdf", "/b.pdf"}));
    const Json first = history()[0];
    EXPECT_EQ(first["page"], 4);
    EXPECT_EQ(first["pages"], 10);
    EXPECT_EQ(first["zoom"], "page-width");
    EXPECT_TRUE(first["updated"].is_number_integer());

    EXPECT_EQ(post_json("/remove_history", {{"path", "/d.pdf"}}), Json({{"status", "removed"}}));
    // A path without an entry gets the same answer as one just removed, and the list below shows
    // that nothing else went with it.
    EXPECT_EQ(post_json("/remove_history", {{"path", "/never.pdf"}}), Json({{"status", "removed"}}));
    EXPECT_EQ(history_paths(), (std::vector<std::string>{"/a.pdf", "/c.pdf", "/b.pdf"}));
    EXPECT_TRUE(position_of("/d.pdf").is_null());

    EXPECT_EQ(post_json("/clear_history", Json::object()), Json({{"status", "cleared"}}));
    // The full answer of an empty history: "history" is an empty list, not null, and "next" is
    // null because no page follows.
    EXPECT_EQ(unordered(get_json("/get_history")),
              unordered({{"status", "ok"}, {"history", Json::array()}, {"more", false}, {"next", nullptr}}));
    // Clearing takes the positions too, not just the list: the same entry serves both routes.
    EXPECT_TRUE(position_of("/a.pdf").is_null());
}

// Pages follow one another by "next", newest first, until "more" is false.
TEST_F(ReadingRoutes, HistoryComesInPagesThatFollowOneAnother)
{
    std::vector<Json> entries;
    // The bound is inclusive, so this makes one entry more than a default page holds, which is
    // what makes "more" true below. They all go in one batch, so default_history_limit + 1 must
    // not pass the 200 entries a save accepts.
    for (size_t i = 0; i <= default_history_limit; ++i) {
        entries.push_back(entry("/many/" + std::to_string(i) + ".pdf"));
    }
    save(entries);
    const Json first = get_json("/get_history");
    EXPECT_EQ(first["history"].size(), default_history_limit);
    // The entry with the highest number was last in the batch and is therefore the newest.
    EXPECT_EQ(first["history"][0]["path"], "/many/" + std::to_string(default_history_limit) + ".pdf");
    EXPECT_EQ(first["more"], true);

    std::vector<std::string> paths;
    Json next;
    // The cap of 100 pages only keeps the test from looping for good if "more" never turned false;
    // the normal way out is the break.
    for (int pages = 0; pages < 100; ++pages) {
        // The first request carries no "before"; each later one passes on the "next" of the page
        // before it.
        const Json page = get_json("/get_history?limit=40" + (next.is_null() ? "" : "&before=" + next.dump()));
        for (const Json& one : page["history"]) {
            paths.push_back(one["path"]);
        }
        // "more" and "next" must agree: "next" is null exactly when no page follows.
        EXPECT_EQ(page["more"], !page["next"].is_null());
        if (page["more"] == false) {
            // The last page holds the remainder. Were the default limit 100, the 101 entries would
            // come as 40, 40 and 21. This needs default_history_limit + 1 to be no multiple of 40,
            // since a full last page would leave a remainder of 0.
            EXPECT_EQ(page["history"].size(), (default_history_limit + 1) % 40);
            break;
        }
        EXPECT_EQ(page["history"].size(), 40u);
        next = page["next"];
    }
    // Stops on a wrong count, because the loop below uses the index into both lists.
    ASSERT_EQ(paths.size(), entries.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // The pages joined together are the batch in reverse, so no entry is skipped or repeated
        // where two pages meet.
        EXPECT_EQ(paths[i], entries[entries.size() - 1 - i]["path"]);
    }
    // The largest limit accepted takes the whole history in one page, so max_history_limit must
    // stay above the default one.
    EXPECT_EQ(get_json("/get_history?limit=" + std::to_string(max_history_limit))["history"].size(), entries.size());
}

// The name lives in the base, so the cases give it in braces of its own ahead of the three members
// here. For a GET the body stays empty and is not sent.
struct BadInput : testing::Named {
    std::string method;
    std::string target;
    std::string body;
};

class BadInputs : public ReadingRoutes, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, AreRefusedAndChangeNothing)
{
    // Two entries, with /other.pdf the newer, so that a refused request which still stored
    // something would show in the order as well as in the values.
    save({entry("/kept.pdf"), entry("/other.pdf", position(5))});
    const Json before = history();
    EXPECT_EQ(status_of(GetParam().method, GetParam().target, GetParam().body), 400);
    // The entries carry their "updated" times, so even a save of identical values would be
    // noticed.
    EXPECT_EQ(history(), before);
}

// A /save_positions body of one entry whose members are `fields` over a good position's.
BadInput bad_entry(std::string name, const Json& fields)
{
    Json one = entry("/new.pdf");
    for (const auto& [key, value] : fields.items()) {
        // A null in the fields means that the member is left out of the body. A case that needs a
        // real null in an entry therefore has to write its body by hand.
        if (value.is_null()) {
            one.erase(key);
        } else {
            one[key] = value;
        }
    }
    // A good entry for /kept.pdf at page 8 goes ahead of the bad one. If the batch were stored
    // entry by entry until the first fault, /kept.pdf would move to the front with page 8 and the
    // history check would fail: a batch is taken whole or not at all.
    return {{std::move(name)}, "POST", "/save_positions", batch({entry("/kept.pdf", position(8)), one}).dump()};
}

std::string too_many_entries()
{
    std::vector<Json> entries;
    // Counts from 0 through 200, which is 201 entries, one past the limit. The paths all differ,
    // so the count is the only thing wrong.
    for (int i = 0; i <= 200; ++i) {
        entries.push_back(entry("/many/" + std::to_string(i) + ".pdf"));
    }
    return batch(entries).dump();
}

// Each case breaks one rule. Integers must be sent as integers, so page 2.0 and rotation 90.0 are
// refused although their values are whole. The huge "pages" is the largest unsigned 64-bit number,
// which would read as -1 if taken as signed. The path with a NUL gives its length, 9, because a
// std::string made from the bare literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Reading, BadInputs,
    ::testing::Values(
        BadInput{{"position_without_path"}, "GET", "/get_position", ""},
        BadInput{{"position_of_a_text_file"}, "GET", "/get_position?path=/kept.txt", ""},
        BadInput{{"position_of_a_backup"}, "GET", "/get_position?path=/kept.pdf.bak", ""},
        BadInput{{"position_not_utf8"}, "GET", "/get_position?path=/%FF.pdf", ""},
        BadInput{{"save_array_body"}, "POST", "/save_positions", R"([{"path": "/new.pdf"}])"},
        BadInput{{"save_without_positions"}, "POST", "/save_positions", R"({"position": []})"},
        BadInput{{"save_positions_object"}, "POST", "/save_positions", R"({"positions": {"path": "/new.pdf"}})"},
        BadInput{{"save_no_entries"}, "POST", "/save_positions", R"({"positions": []})"},
        BadInput{{"save_201_entries"}, "POST", "/save_positions", too_many_entries()},
        BadInput{{"save_entry_not_object"}, "POST", "/save_positions", R"({"positions": ["/new.pdf"]})"},
        bad_entry("no_path", {{"path", nullptr}}),
        bad_entry("path_number", {{"path", 3}}),
        bad_entry("path_not_pdf", {{"path", "/new.djvu"}}),
        bad_entry("path_only_pdf_inside", {{"path", "/new.pdf/"}}),
        bad_entry("path_with_nul", {{"path", std::string("/new\0.pdf", 9)}}),
        bad_entry("path_past_the_longest", {{"path", testing::path_past_the_longest()}}),
        bad_entry("no_page", {{"page", nullptr}}),
        bad_entry("page_zero", {{"page", 0}}),
        bad_entry("page_past_pages", {{"page", 11}}),
        bad_entry("page_fraction", {{"page", 1.5}}),
        bad_entry("page_as_real", {{"page", 2.0}}),
        bad_entry("page_text", {{"page", "2"}}),
        bad_entry("pages_zero", {{"page", 1}, {"pages", 0}}),
        bad_entry("pages_past_32_bits", {{"pages", 2147483648LL}}),
        bad_entry("pages_huge_unsigned", {{"pages", 18446744073709551615ULL}}),
        bad_entry("no_zoom", {{"zoom", nullptr}}),
        bad_entry("zoom_unknown_mode", {{"zoom", "fit"}}),
        bad_entry("zoom_mode_case", {{"zoom", "Auto"}}),
        bad_entry("zoom_below", {{"zoom", 0.09}}),
        bad_entry("zoom_above", {{"zoom", 10.01}}),
        bad_entry("zoom_list", {{"zoom", Json::array({1})}}),
        bad_entry("no_top", {{"top", nullptr}}),
        bad_entry("top_below", {{"top", -0.01}}),
        bad_entry("top_above", {{"top", 1.01}}),
        bad_entry("top_text", {{"top", "0"}}),
        bad_entry("no_rotation", {{"rotation", nullptr}}),
        bad_entry("rotation_45", {{"rotation", 45}}),
        bad_entry("rotation_360", {{"rotation", 360}}),
        bad_entry("rotation_negative", {{"rotation", -90}}),
        bad_entry("rotation_as_real", {{"rotation", 90.0}}),
        BadInput{{"remove_without_path"}, "POST", "/remove_history", R"({"file": "/kept.pdf"})"},
        BadInput{{"remove_not_pdf"}, "POST", "/remove_history", R"({"path": "/kept.pd"})"},
        BadInput{{"remove_text_body"}, "POST", "/remove_history", R"("/kept.pdf")"},
        BadInput{{"remove_past_the_longest"}, "POST", "/remove_history",
                 Json{{"path", testing::path_past_the_longest()}}.dump()},
        BadInput{{"history_limit_zero"}, "GET", "/get_history?limit=0", ""},
        BadInput{{"history_limit_past_the_most"}, "GET", "/get_history?limit=" + std::to_string(max_history_limit + 1), ""},
        BadInput{{"history_limit_negative"}, "GET", "/get_history?limit=-5", ""},
        BadInput{{"history_limit_text"}, "GET", "/get_history?limit=all", ""},
        BadInput{{"history_before_negative"}, "GET", "/get_history?before=-1", ""},
        BadInput{{"history_before_text"}, "GET", "/get_history?before=a", ""},
        BadInput{{"clear_array_body"}, "POST", "/clear_history", R"([])"},
        BadInput{{"clear_null_body"}, "POST", "/clear_history", R"(null)"}),
    testing::case_name);

// Only Linux's longest path fits the request line; on Windows the front refuses a
// longer one before the route (414).
class BadInputsOnLinux : public BadInputs {};

// A TEST_P body belongs to its own suite and is not inherited from BadInputs, so this class needs
// its own test and its own instantiation below.
TEST_P(BadInputsOnLinux, AreRefusedAndChangeNothing)
{
    save({entry("/kept.pdf")});
    const Json before = history();
    EXPECT_EQ(status_of(GetParam().method, GetParam().target, GetParam().body), 400);
    EXPECT_EQ(history(), before);
}

INSTANTIATE_TEST_SUITE_P(Reading, BadInputsOnLinux,
                         ::testing::Values(BadInput{{"position_past_the_longest"},
                                                    "GET",
                                                    "/get_position?path=" + testing::path_past_the_longest(),
                                                    ""}),
                         testing::case_name);

TEST_F(ReadingRoutes, TheLongestPathIsKept)
{
    // The other side of the limit that path_past_the_longest() crosses: a path of exactly the
    // greatest length is saved, listed uncut and removed.
    save({entry(testing::longest_path())});
    EXPECT_EQ(history_paths(), std::vector<std::string>{testing::longest_path()});
    EXPECT_EQ(post_json("/remove_history", {{"path", testing::longest_path()}}), Json({{"status", "removed"}}));
    EXPECT_TRUE(history_paths().empty());
}

// The routes sit behind the dispatcher's checks: another site's page changes nothing.
TEST_F(ReadingRoutes, AnotherSitesPageIsRefused)
{
    save({entry("/kept.pdf")});
    // A browser names the page's site in Origin. This one is not the server's own, so the
    // dispatcher answers 403 before a route runs, for reading as well as for clearing.
    httplib::Headers from_elsewhere{{"Origin", "http://example.com"}};
    auto cleared = client().Post("/clear_history", from_elsewhere, "{}", "application/json");
    // Stops when no answer came, since the next line dereferences the result.
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 403);
    auto read = client().Get("/get_history", from_elsewhere);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 403);
    // This request carries no foreign Origin, so it is answered and shows that the refused clear
    // removed nothing.
    EXPECT_EQ(history_paths(), std::vector<std::string>{"/kept.pdf"});
}

// Several clients save and read at once; every answer is right and every last save stands.
TEST_F(ReadingRoutes, ManyClientsSaveAndReadAtOnce)
{
    // The server has to be up before the threads start, because each of them uses it directly to
    // make a client.
    start_server();
    constexpr int writers = 6;
    constexpr int rounds = 40;
    std::vector<std::thread> threads;
    // One counter for each writer, made at full size beforehand. Each thread touches only its own
    // element, so no lock is needed as long as the vector is not resized while they run.
    std::vector<int> failures(writers, 0);
    for (int w = 0; w < writers; ++w) {
        // The number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and must outlive the threads, which the joins below ensure.
        threads.emplace_back([&, w] {
            httplib::Client own = server->client();
            own.set_url_encode(false);
            const std::string mine = "/w" + std::to_string(w) + ".pdf";
            for (int round = 1; round <= rounds; ++round) {
                // Each writer owns one path, so what it reads back must be the round it just
                // saved. /shared.pdf is written by all of them to make the saves collide. It gets
                // page 1 + w of 10, so more than 10 writers would send a page past the last and be
                // refused.
                const Json body = batch({entry(mine, Json{{"page", round}, {"pages", rounds}, {"zoom", 1.5},
                                                          {"top", 0.5}, {"rotation", 0}}),
                                         entry("/shared.pdf", position(1 + w))});
                auto saved = own.Post("/save_positions", body.dump(), "application/json");
                auto read = own.Get("/get_position?path=" + escaped(mine));
                auto listed = own.Get("/get_history");
                // The order matters: each answer and its status are checked before its body is
                // parsed.
                const bool right = saved && saved->status == 200 && read && read->status == 200 &&
                                   Json::parse(read->body)["position"]["page"] == round && listed &&
                                   listed->status == 200;
                failures[w] += right ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        // The counters may be read only after every writer has finished.
        thread.join();
    }
    for (int w = 0; w < writers; ++w) {
        EXPECT_EQ(failures[w], 0) << "writer " << w;
        EXPECT_EQ(position_of("/w" + std::to_string(w) + ".pdf")["page"], rounds);
    }
    const auto paths = history_paths();
    // A path listed twice would make the set smaller than the list.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    // Six paths of the writers' own and the shared one: 7 entries, however often each was saved.
    EXPECT_EQ(paths.size(), static_cast<size_t>(writers + 1));
}

// Programs made one after another on the same data folder, as runs of the program are.
class ReadingAcrossRuns : public ::testing::Test {
protected:
    // Declared before the locations because they are built from it, and destroyed after them.
    testing::TempDir temp;
    Locations where{testing::test_locations(temp)};

    // One run: a Program and its server, for as long as `use` takes.
    template <class Use>
    void run(Use use)
    {
        // Destroyed in reverse order when the call ends: client, server, then Program. The next
        // run therefore starts with a new Program that knows only what the data folder holds.
        Program program(where);
        testing::TestServer server(program);
        httplib::Client client = server.client();
        use(client);
    }
};

Json parsed_body(const httplib::Result& result)
{
    EXPECT_TRUE(result && result->status == 200);
    // Without an answer this gives a null Json. Looking up a member in it gives null again, so the
    // caller's comparison fails without a crash.
    return result ? Json::parse(result->body) : Json();
}

TEST_F(ReadingAcrossRuns, PositionsAndHistoryOutliveTheProgram)
{
    run([](httplib::Client& client) {
        for (const char* body : {R"({"positions": [{"path": "/a.pdf", "page": 2, "pages": 5, "zoom": 2.5,
                                  "top": 0.75, "rotation": 180}]})",
                                 R"({"positions": [{"path": "/b.pdf", "page": 1, "pages": 1, "zoom": "auto",
                                  "top": 0, "rotation": 0}]})"}) {
            EXPECT_EQ(parsed_body(client.Post("/save_positions", body, "application/json"))["status"], "saved");
        }
    });
    // A second Program, so both the values and the newest-first order must come from the file.
    run([](httplib::Client& client) {
        Json position = parsed_body(client.Get("/get_position?path=/a.pdf"))["position"];
        position.erase("updated");
        EXPECT_EQ(unordered(position),
                  unordered({{"page", 2}, {"pages", 5}, {"zoom", 2.5}, {"top", 0.75}, {"rotation", 180}}));
        const Json history = parsed_body(client.Get("/get_history"))["history"];
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0]["path"], "/b.pdf");
        EXPECT_EQ(history[1]["path"], "/a.pdf");
    });
}

TEST_F(ReadingAcrossRuns, ADamagedFileIsSetAsideAndTheProgramStartsAfresh)
{
    // Written before the first Program exists, so the damage is met when the database is first
    // opened.
    temp.write("data/quillmere.db", "a file that is no database");
    ::testing::internal::CaptureStderr();
    run([](httplib::Client& client) {
        EXPECT_EQ(parsed_body(client.Get("/get_history"))["history"], Json::array());
        const char* body = R"({"positions": [{"path": "/a.pdf", "page": 1, "pages": 2, "zoom": "auto",
                             "top": 0, "rotation": 0}]})";
        EXPECT_EQ(parsed_body(client.Post("/save_positions", body, "application/json"))["status"], "saved");
    });
    const std::string note = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(note.find("set aside"), std::string::npos) << note;
    std::vector<std::string> set_aside;
    // Looks for the old file by its content, which shows that it was moved with its bytes
    // unchanged, not rewritten or deleted.
    for (const auto& item : std::filesystem::directory_iterator(where.data_dir)) {
        if (read_file(item.path()) == "a file that is no database") {
            set_aside.push_back(utf8_of(item.path().filename()));
        }
    }
    ASSERT_EQ(set_aside.size(), 1u);
    // rfind() with position 0 tries only the start of the name, so this asks whether the name
    // begins with the prefix.
    EXPECT_EQ(set_aside[0].rfind("quillmere.db.damaged-", 0), 0u) << set_aside[0];
    // The file made in place of the damaged one is a lasting one: the save of the run before is
    // still there.
    run([](httplib::Client& client) {
        EXPECT_EQ(parsed_body(client.Get("/get_history"))["history"].size(), 1u);
    });
}

// No save is answered as saved unless it is on disk: a data folder that cannot be made
// answers 503 with the status the page waits on, until it can be.
TEST_F(ReadingAcrossRuns, ASaveTheFileCannotTakeIsUnavailableUntilItCan)
{
    std::filesystem::remove_all(where.data_dir);
    // A plain file under the folder's name keeps the folder from being made, whatever rights the
    // test runs with.
    temp.write("data", "a file where the data folder should be");
    const char* body = R"({"positions": [{"path": "/a.pdf", "page": 4, "pages": 9, "zoom": "auto",
                         "top": 0, "rotation": 0}]})";
    ::testing::internal::CaptureStderr();
    run([&](httplib::Client& client) {
        auto refused = client.Post("/save_positions", body, "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(Json::parse(refused->body), Json({{"status", "unavailable"}}));
        // Reading still works meanwhile and gives an empty history with status 200; only the save
        // is refused.
        EXPECT_EQ(parsed_body(client.Get("/get_history"))["history"], Json::array());
        // The obstacle goes while the same Program is running, so the save below succeeds only if
        // the store tries the file again and does not hold on to its first failure.
        std::filesystem::remove(where.data_dir);
        std::filesystem::create_directories(where.data_dir);
        EXPECT_EQ(parsed_body(client.Post("/save_positions", body, "application/json"))["status"], "saved");
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be used now"), std::string::npos) << said;
    // A new Program finds the entry, so the save answered as saved did reach the disk.
    run([](httplib::Client& client) {
        EXPECT_EQ(parsed_body(client.Get("/get_history"))["history"].size(), 1u);
    });
}

}  // namespace
}  // namespace qm::reading
