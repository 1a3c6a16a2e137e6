/*
 * Drives the settings routes through a loopback server and checks each change in up to three
 * places: the answer, the record the Program holds and the config file on disk. The fixture first
 * writes a config file and loads it into the record, then tells a later save apart by the file's
 * text no longer being the seeded one. It can also publish a library, because changing the root
 * paths must drop it while a refused or ineffective request must keep it. Seeding has to come
 * before the requests of a test, since it overwrites the file and reloads the record. The last
 * test sends toggles from many threads to show that none is lost.
 */
#include "settings/settings_store.h"
#include "tests/support/case_name.h"
#include "tests/support/long_paths.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace qm::settings {
namespace {

using testing::read_file;

// The record is set up as a user's file would give it, before the server starts; a
// save by a route rewrites that file in the program's own form.
class SettingsRoutes : public testing::ServerTest {
protected:
    // Calls add up: each one writes all members seeded so far, so a test may set several in turn.
    // Called after a route has saved, it would put the seeds back over that save.
    void set_config_member(const std::string& key, Json value)
    {
        seeded_[key] = std::move(value);
        // The exact text is kept because config_saved() compares the file with it.
        seeded_text_ = seeded_.dump();
        temp.write("data/config.json", seeded_text_);
        program().settings.load();
    }
    Json config_member(const std::string& key) { return program().settings.record()[key]; }
    bool config_saved()
    {
        const auto& file = program().locations.config_file;
        // Compares text, not values, so a save that changes no value is noticed too, as long as
        // the program's form differs from the compact text of dump(). Where nothing was seeded, a
        // missing file counts as not saved.
        return std::filesystem::exists(file) && read_file(file) != seeded_text_;
    }
    // Reads the disk and not the record, so a change made only in memory does not pass.
    Json saved_config() { return Json::parse(read_file(program().locations.config_file)); }
    // Publishes a library and removes the index file it was written to, so that
    // result() is null exactly when the library was dropped.
    void publish_library()
    {
        program().library.publish(library::PublishedLibrary(Json{{"flat", Json::array({1})}}));
        std::filesystem::remove(program().locations.index_file);
    }
    // Means something only after publish_library(), which makes sure that a library is there to
    // lose.
    bool library_kept() { return program().library.result() != nullptr; }
    int post_status(const std::string& path, const std::string& body)
    {
        auto result = client().Post(path, body, "application/json");
        // -1 means that no answer came, which no expected status equals.
        return result ? result->status : -1;
    }

private:
    Json seeded_ = Json::object();
    std::string seeded_text_;
};

TEST_F(SettingsRoutes, InitDataAnswersTheFourValuesAsStored)
{
    set_config_member("root_paths", Json::array({"/books"}));
    set_config_member("favorites", Json::array({"/books/a.pdf"}));
    set_config_member("last_read", nullptr);
    set_config_member("dark_mode", true);
    // A member the route does not know must not appear in the answer, which lists four only and
    // gives "root_paths" under the name "paths".
    set_config_member("extra", 5);
    // Member order carries no meaning in an answer, so the sorted text form compares.
    EXPECT_EQ(json_text(get_json("/get_init_data"), JsonStyle::Answer),
              R"({"dark_mode":true,"favorites":["/books/a.pdf"],"last_read":null,"paths":["/books"]})" "\n");
}

TEST_F(SettingsRoutes, SavePreferencesTakesDarkModeAsSent)
{
    // The value is stored without a check or a conversion: the text "yes" stays a text. Members
    // other than dark_mode are dropped.
    EXPECT_EQ(post_json("/save_preferences", {{"dark_mode", "yes"}, {"other", 1}}), Json({{"status", "saved"}}));
    EXPECT_EQ(config_member("dark_mode"), "yes");
    EXPECT_FALSE(program().settings.record().contains("other"));
    EXPECT_EQ(saved_config()["dark_mode"], "yes");
}

TEST_F(SettingsRoutes, SavePreferencesWithNothingStillRewritesTheFile)
{
    // The text starts with a byte order mark and is not in the form a save writes, so the
    // comparison below holds only if the empty request wrote the file anew. What it writes is the
    // record with its default values, not the file's dark_mode.
    temp.write("data/config.json", "\xEF\xBB\xBF{\"dark_mode\": true}");
    EXPECT_EQ(post_json("/save_preferences", Json::object()), Json({{"status", "saved"}}));
    EXPECT_EQ(read_file(program().locations.config_file), json_text(default_config(), JsonStyle::File));
}

TEST_F(SettingsRoutes, SavePreferencesRefusesABodyThatIsNoObject)
{
    // The object inside the list would be a good body by itself, so the list around it is the
    // reason for the refusal.
    EXPECT_EQ(post_status("/save_preferences", R"([{"dark_mode": true}])"), 400);
    EXPECT_EQ(config_member("dark_mode"), false);
    EXPECT_FALSE(config_saved());
}

// The favorites before, the paths toggled one request at a time in this order, and the favorites
// expected after the last one.
struct ToggleCase : testing::Named {
    Json favorites;
    std::vector<std::string> toggles;
    Json after;
};

class ToggleCases : public SettingsRoutes, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleCases, TogglesAndSaves)
{
    const ToggleCase& c = GetParam();
    set_config_member("favorites", c.favorites);
    for (const auto& path : c.toggles) {
        // The answer is the same whether the path was added or removed, so the result has to be
        // read from the record and the file.
        EXPECT_EQ(post_json("/toggle_favorite", {{"path", path}}), Json({{"status", "ok"}}));
    }
    EXPECT_EQ(config_member("favorites"), c.after);
    EXPECT_EQ(saved_config()["favorites"], c.after);
}

// A toggle removes the first exact match, or adds the path at the end when there is none. So
// /a.pdf toggled twice in [a, b] gives [b] and then [b, a], and toggled once in [a, b, a] it gives
// [b, a]. A stored value that is no list counts as an empty one, while elements that are no text
// stay where they are.
INSTANTIATE_TEST_SUITE_P(
    Settings, ToggleCases,
    ::testing::Values(
        ToggleCase{{"add_to_the_end"}, Json::array({"/a.pdf"}), {"/b.pdf"}, Json::array({"/a.pdf", "/b.pdf"})},
        ToggleCase{{"remove"}, Json::array({"/a.pdf", "/b.pdf"}), {"/a.pdf"}, Json::array({"/b.pdf"})},
        ToggleCase{{"twice_leaves_a_non_favorite_out"}, Json::array({"/a.pdf"}), {"/b.pdf", "/b.pdf"},
                   Json::array({"/a.pdf"})},
        ToggleCase{{"twice_moves_a_favorite_to_the_end"}, Json::array({"/a.pdf", "/b.pdf"}), {"/a.pdf", "/a.pdf"},
                   Json::array({"/b.pdf", "/a.pdf"})},
        ToggleCase{{"duplicate_loses_its_first"}, Json::array({"/a.pdf", "/b.pdf", "/a.pdf"}), {"/a.pdf"},
                   Json::array({"/b.pdf", "/a.pdf"})},
        ToggleCase{{"case_matters"}, Json::array({"/A.pdf"}), {"/a.pdf"}, Json::array({"/A.pdf", "/a.pdf"})},
        ToggleCase{{"kept_exactly_as_sent"}, Json::array(), {"C:\\Books\\a.pdf"}, Json::array({"C:\\Books\\a.pdf"})},
        ToggleCase{{"hand_edited_text_becomes_a_list"}, "/a.pdf", {"/b.pdf"}, Json::array({"/b.pdf"})},
        ToggleCase{{"hand_edited_elements_kept"}, Json::array({1, "/a.pdf"}), {"/a.pdf"}, Json::array({1})},
        ToggleCase{{"the_longest_path_kept"}, Json::array(), {testing::longest_path()},
                   Json::array({testing::longest_path()})}),
    testing::case_name);

TEST_F(SettingsRoutes, SetLastReadStoresThePathAsSent)
{
    // Backslashes are kept here, unlike in /update_paths, which turns them into slashes.
    EXPECT_EQ(post_json("/set_last_read", {{"path", "C:\\x\\ספר.pdf"}}), Json({{"status", "ok"}}));
    EXPECT_EQ(config_member("last_read"), "C:\\x\\ספר.pdf");
    // Read back from the file, so the letters outside ASCII must survive the writing as well.
    EXPECT_EQ(saved_config()["last_read"], "C:\\x\\ספר.pdf");
}

struct BadBody : testing::Named {
    std::string route;
    std::string body;
};

class BadBodies : public SettingsRoutes, public ::testing::WithParamInterface<BadBody> {};

TEST_P(BadBodies, AreRefusedAndChangeNothing)
{
    set_config_member("root_paths", Json::array({"/r"}));
    // Needed for the /update_paths cases, where a refused body must not drop the library. The
    // other routes go through the same check.
    publish_library();
    const Json before = program().settings.record();
    EXPECT_EQ(post_status(GetParam().route, GetParam().body), 400);
    EXPECT_EQ(program().settings.record(), before);
    EXPECT_TRUE(library_kept());
    // Relies on the seeding above: the file must still hold that very text.
    EXPECT_FALSE(config_saved());
}

// One bad element refuses the whole list of paths, so ["/b", 1] does not store "/b". A "paths" of
// null is refused as well, whereas a body without the member counts as an empty list, as
// UpdatePathsCases shows.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadBodies,
    ::testing::Values(BadBody{{"toggle_without_path"}, "/toggle_favorite", R"({"file": "/a.pdf"})"},
                      BadBody{{"toggle_null_path"}, "/toggle_favorite", R"({"path": null})"},
                      BadBody{{"toggle_number_path"}, "/toggle_favorite", R"({"path": 3})"},
                      BadBody{{"toggle_array_body"}, "/toggle_favorite", R"(["/a.pdf"])"},
                      BadBody{{"last_read_without_path"}, "/set_last_read", R"({})"},
                      BadBody{{"last_read_list_path"}, "/set_last_read", R"({"path": ["/a.pdf"]})"},
                      BadBody{{"last_read_text_body"}, "/set_last_read", R"("/a.pdf")"},
                      BadBody{{"toggle_past_the_longest_path"}, "/toggle_favorite",
                              Json{{"path", testing::path_past_the_longest()}}.dump()},
                      BadBody{{"last_read_past_the_longest_path"}, "/set_last_read",
                              Json{{"path", testing::path_past_the_longest()}}.dump()},
                      BadBody{{"paths_holding_one_past_the_longest"}, "/update_paths",
                              Json{{"paths", {"/b", testing::path_past_the_longest("")}}}.dump()},
                      BadBody{{"paths_text"}, "/update_paths", R"({"paths": "/b"})"},
                      BadBody{{"paths_null"}, "/update_paths", R"({"paths": null})"},
                      BadBody{{"paths_object"}, "/update_paths", R"({"paths": {"0": "/b"}})"},
                      BadBody{{"paths_holding_a_number"}, "/update_paths", R"({"paths": ["/b", 1]})"},
                      BadBody{{"paths_body_array"}, "/update_paths", R"(["/b"])"}),
    testing::case_name);

struct PathsCase : testing::Named {
    Json stored;
    Json sent;  // the body's "paths"; null: the body has no such member
    Json after;
    // Whether the request takes effect. The file being written again and the library being dropped
    // go together: both happen or neither does.
    bool replaced;
};

class UpdatePathsCases : public SettingsRoutes, public ::testing::WithParamInterface<PathsCase> {};

TEST_P(UpdatePathsCases, ReplacesOnlyWhenTheSetChanges)
{
    const PathsCase& c = GetParam();
    set_config_member("root_paths", c.stored);
    publish_library();
    Json body = Json::object();
    // A null leaves the body as {}, which is how the case of the absent member is sent.
    if (!c.sent.is_null()) {
        body["paths"] = c.sent;
    }
    // The answer says saved even when nothing changed, so the checks below must tell the two
    // outcomes apart.
    EXPECT_EQ(post_json("/update_paths", body), Json({{"status", "saved"}}));
    EXPECT_EQ(config_member("root_paths"), c.after);
    EXPECT_EQ(config_saved(), c.replaced);
    // Without a replacement the file is still the seeded one, which the check above has already
    // shown.
    if (c.replaced) {
        EXPECT_EQ(saved_config()["root_paths"], c.after);
    }
    // The library was built from the old roots, so it must go when they change and stay when they
    // do not.
    EXPECT_EQ(library_kept(), !c.replaced);
}

// Backslashes in the sent paths become slashes first; then the sent and the stored paths are
// compared as sets. [/b, /a] against [/a, /b] is no change and the stored order stays. A stored
// C:\Books is not converted, so sending the same text gives C:/Books, a different set, and the
// roots are replaced. A replacement keeps the order and the duplicates as sent.
INSTANTIATE_TEST_SUITE_P(
    Settings, UpdatePathsCases,
    ::testing::Values(
        PathsCase{{"new_root"}, Json::array({"/a"}), Json::array({"/a", "/b"}), Json::array({"/a", "/b"}), true},
        PathsCase{{"other_order_is_the_same_set"}, Json::array({"/a", "/b"}), Json::array({"/b", "/a"}),
                  Json::array({"/a", "/b"}), false},
        PathsCase{{"duplicate_is_the_same_set"}, Json::array({"/a", "/b"}), Json::array({"/a", "/b", "/a"}),
                  Json::array({"/a", "/b"}), false},
        PathsCase{{"backslashes_sent_become_slashes"}, Json::array({"C:/Books"}), Json::array({"C:\\Books"}),
                  Json::array({"C:/Books"}), false},
        PathsCase{{"stored_backslashes_differ"}, Json::array({"C:\\Books"}), Json::array({"C:\\Books"}),
                  Json::array({"C:/Books"}), true},
        PathsCase{{"trailing_slash_differs"}, Json::array({"/a"}), Json::array({"/a/"}), Json::array({"/a/"}), true},
        PathsCase{{"case_differs"}, Json::array({"/a"}), Json::array({"/A"}), Json::array({"/A"}), true},
        PathsCase{{"replacement_keeps_order_and_duplicates"}, Json::array({"/a"}), Json::array({"/c", "/b", "/c"}),
                  Json::array({"/c", "/b", "/c"}), true},
        PathsCase{{"empty_clears_roots"}, Json::array({"/a"}), Json::array(), Json::array(), true},
        PathsCase{{"empty_with_no_roots"}, Json::array(), Json::array(), Json::array(), false},
        PathsCase{{"absent_member_is_empty"}, Json::array({"/a"}), nullptr, Json::array(), true},
        PathsCase{{"hand_edited_text_replaced"}, "/a", Json::array({"/a"}), Json::array({"/a"}), true},
        PathsCase{{"hand_edited_element_replaced"}, Json::array({"/a", 1}), Json::array({"/a"}), Json::array({"/a"}),
                  true}),
    testing::case_name);

TEST_F(SettingsRoutes, ConcurrentTogglesAllLand)
{
    constexpr int callers = 40;
    start_server();
    std::vector<std::thread> threads;
    // Atomic because the callers count up from their own threads.
    std::atomic<int> answered{0};
    for (int i = 0; i < callers; ++i) {
        // The index is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            auto client = server->client();
            Json body{{"path", "/books/" + std::to_string(i) + ".pdf"}};
            auto result = client.Post("/toggle_favorite", body.dump(), "application/json");
            if (result && result->status == 200) {
                ++answered;
            } else {
                // Notes the failure and lets the other callers go on, with the status, or the
                // connection error when no answer came.
                ADD_FAILURE() << "toggle " << i << ": "
                              << (result ? std::to_string(result->status) : httplib::to_string(result.error()));
            }
        });
    }
    for (auto& thread : threads) {
        // The count and the favorites are read only once all callers are done.
        thread.join();
    }
    EXPECT_EQ(answered, callers);
    // The order in which the toggles land depends on the threads, so the lists are compared as
    // sets.
    const auto as_set = [](const Json& list) {
        std::set<std::string> paths;
        for (const Json& path : list) {
            paths.insert(path.get<std::string>());
        }
        return paths;
    };
    std::set<std::string> expected;
    for (int i = 0; i < callers; ++i) {
        expected.insert("/books/" + std::to_string(i) + ".pdf");
    }
    // A set hides duplicates, so the length is checked too: 40 elements that form the expected 40
    // paths means each is there once.
    EXPECT_EQ(config_member("favorites").size(), static_cast<size_t>(callers));
    EXPECT_EQ(as_set(config_member("favorites")), expected);
    // The file must hold every toggle as well, so a save made from an older state of the record
    // must not be the last one written.
    EXPECT_EQ(as_set(saved_config()["favorites"]), expected);
}

}  // namespace
}  // namespace qm::settings
