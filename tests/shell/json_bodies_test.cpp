// Bodies and data files that strain the JSON reader: too deep, very wide, or not
// strict JSON. Bodies go through the real routes; files are read as at start.

#include "settings/settings_store.h"
#include "tests/shell/json_shapes.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

using testing::nested_arrays;
using testing::nested_objects;
using testing::wide_members;
using testing::read_file;

// Opens max_json_depth arrays by itself, so as the value of a member it sits at depth
// max_json_depth + 1, the smallest depth that must be refused. A limit of 3 would give "[[[]]]"
// here and four levels in the body.
const std::string over_the_limit = nested_arrays(max_json_depth);  // one more level inside a body's object

// An aggregate with a base: in the lists below the inner braces fill Named and what follows them
// fills the members here.
struct RefusedBody : testing::Named {
    std::string body;
};

class RefusedBodies : public testing::ServerTest, public ::testing::WithParamInterface<RefusedBody> {};

TEST_P(RefusedBodies, AreAnswered400AndChangeNothing)
{
    // Taken before the first request, so every later comparison is with the untouched state.
    const Json before = get_json("/get_init_data");
    for (const char* route : {"/save_preferences", "/toggle_favorite", "/set_last_read", "/update_paths"}) {
        auto answer = client().Post(route, GetParam().body, "application/json");
        ASSERT_TRUE(answer) << route << " got no answer";
        EXPECT_EQ(answer->status, 400) << route;
        // Compared after each route and not once at the end, so a failure names the route that let
        // a change through.
        EXPECT_EQ(get_json("/get_init_data"), before) << route;
    }
    // Catches a save that the answers cannot show, such as unchanged defaults written to disk.
    EXPECT_FALSE(std::filesystem::exists(program().locations.config_file));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedBodies,
    ::testing::Values(RefusedBody{{"arrays one level beyond the limit"}, R"({"dark_mode": )" + over_the_limit + "}"},
                      RefusedBody{{"ten thousand nested arrays"}, R"({"dark_mode": )" + nested_arrays(10000) + "}"},
                      RefusedBody{{"objects one level beyond the limit"}, nested_objects(max_json_depth + 1)},
                      RefusedBody{{"deep nesting cut short"}, std::string(100000, '[')},
                      RefusedBody{{"number beyond a double"}, R"({"dark_mode": 1e400, "path": "/a.pdf"})"},
                      RefusedBody{{"invalid utf-8"}, "{\"path\": \"/\xC3(.pdf\", \"paths\": []}"},
                      RefusedBody{{"byte-order mark"}, "\xEF\xBB\xBF{\"path\": \"/a.pdf\", \"paths\": []}"},
                      RefusedBody{{"trailing data"}, R"({"path": "/a.pdf", "paths": []} {})"},
                      RefusedBody{{"nul byte and trailing data"},
                                  std::string("{\"path\": \"/a.pdf\", \"paths\": []}\0{}", 34)},
                      RefusedBody{{"lone surrogate"}, R"({"path": "/\ud800.pdf", "paths": []})"},
                      RefusedBody{{"many members cut short"}, "{" + wide_members(50000)}),
    testing::case_name);

struct AcceptedBody : testing::Named {
    std::string body;
    Json dark_mode;  // what "/save_preferences" stores
};

class AcceptedBodies : public testing::ServerTest, public ::testing::WithParamInterface<AcceptedBody> {};

// What "/save_preferences" took is saved, answered, and read back at the next start.
TEST_P(AcceptedBodies, AreSavedAndReadBack)
{
    auto answer = client().Post("/save_preferences", GetParam().body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(get_json("/get_init_data").at("dark_mode"), GetParam().dark_mode);
    // A second Program on the same locations has only the saved file to learn the value from, so
    // this checks the disk and not the first program's memory.
    Program restarted(program().locations);
    restarted.settings.load();
    EXPECT_EQ(restarted.settings.record().at("dark_mode"), GetParam().dark_mode);
}

// One object and max_json_depth - 1 arrays make exactly max_json_depth levels, the deepest body
// that is taken. A repeated member is not an error: of true and [false] the later [false] is
// stored, also when 40 other members lie between the two. A 30-digit integer fits no 64-bit type
// and is kept as the nearest double.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AcceptedBodies,
    ::testing::Values(
        AcceptedBody{{"nested to the limit"},
                     R"({"dark_mode": )" + nested_arrays(max_json_depth - 1) + "}",
                     *parse_json_document(nested_arrays(max_json_depth - 1))},
        AcceptedBody{{"many members"}, "{" + wide_members(50000) + R"(, "dark_mode": true})", true},
        AcceptedBody{{"repeated member takes its last value"}, R"({"dark_mode": true, "x": 1, "dark_mode": [false]})",
                     Json::array({false})},
        AcceptedBody{{"repeated member in a wide body"}, R"({"dark_mode": 1, )" + wide_members(40) + R"(, "dark_mode": 2})",
                     2},
        AcceptedBody{{"integer beyond 64 bits"}, R"({"dark_mode": 123456789012345678901234567890})",
                     123456789012345678901234567890.0}),
    testing::case_name);

struct SettingsFileCase : testing::Named {
    std::string text;
    bool read;  // false: ignored, the defaults stand
};

class DemandingSettingsFiles : public testing::ServerTest, public ::testing::WithParamInterface<SettingsFileCase> {};

TEST_P(DemandingSettingsFiles, AreReadOrIgnoredWhole)
{
    temp.write("data/config.json", GetParam().text);
    program().settings.load();
    // Only the chosen branch is evaluated, so a text that should be ignored is never parsed and
    // dereferenced here. The false on the other branch is the default value of dark_mode.
    const Json expected_dark_mode = GetParam().read ? parse_json_document(GetParam().text)->at("dark_mode") : Json(false);
    EXPECT_EQ(get_json("/get_init_data").at("dark_mode"), expected_dark_mode);
}

// Each readable file gives dark_mode a value other than the default false, so a file wrongly
// ignored shows up. In the wide one it comes after 200000 other members, so the reader must get to
// the very end to find it.
INSTANTIATE_TEST_SUITE_P(
    Files, DemandingSettingsFiles,
    ::testing::Values(
        SettingsFileCase{{"nested to the limit"}, R"({"dark_mode": )" + nested_arrays(max_json_depth - 1) + "}", true},
        SettingsFileCase{{"nested beyond the limit"}, R"({"dark_mode": )" + over_the_limit + "}", false},
        SettingsFileCase{{"a million nested arrays"}, R"({"dark_mode": )" + nested_arrays(1000000) + "}", false},
        SettingsFileCase{{"many members"}, "{" + wide_members(200000) + R"(, "dark_mode": true})", true}),
    testing::case_name);

TEST(DemandingSettingsFile, ManyMembersAreAllWrittenBackInOrder)
{
    testing::TempDir temp;
    // Declared before the store, as is the folder, so both outlive it.
    std::mutex data_lock;
    settings::SettingsStore store(data_lock, temp / "config.json");
    temp.write("config.json", "{" + wide_members(100000) + "}");
    store.load();
    store.save();
    // The file held none of the four known settings, so they appear first with their defaults, and
    // the unknown members follow in the order they were read. The comparison is of the exact text,
    // spacing included.
    EXPECT_EQ(read_file(store.path()),
              R"({"root_paths": [], "favorites": [], "last_read": "", "dark_mode": false, )" + wide_members(100000) + "}");
}

// An index file of one file `depth` folders down, "d/d/.../a.pdf", in the program's
// own form.
std::string deep_library_text(size_t depth)
{
    std::string folder_path;
    std::string text = R"({"tree": {"name": "root", "type": "folder", "path": "", "children": [)";
    // Each round leaves one object and its "children" array open; the second loop closes them with
    // as many "]}", and the return line closes the root's own pair.
    for (size_t k = 0; k < depth; ++k) {
        text += R"({"name": "d", "type": "folder", "children": [)";
        folder_path += "/d";
    }
    text += R"({"name": "a.pdf", "type": "file", "path": ")" + folder_path + R"(/a.pdf"})";
    for (size_t k = 0; k < depth; ++k) {
        text += "]}";
    }
    return text + R"(]}, "flat": [{"n": "a.pdf", "p": ")" + folder_path + R"(/a.pdf", "f": "d"}]})";
}

// The search resumes after the inserted text. That matters when `by` contains `what`, as when
// "flat": [ becomes "flat": [], "flat": [, where searching from the same place would never end.
// `what` must not be empty, since an empty text is found everywhere.
std::string replaced(std::string text, std::string_view what, std::string_view by)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size())) {
        text.replace(at, what.size(), by);
    }
    return text;
}

const char* const empty_library_answer = "{\"flat\":[],\"tree\":{\"children\":[]}}\n";

// flat_answer is the text expected right after {"flat": in the answer, not necessarily all that
// follows.
struct IndexFileCase : testing::Named {
    std::string text;
    std::optional<std::string> flat_answer;  // nullopt: unreadable, the empty library is answered
};

class DemandingIndexFiles : public testing::ServerTest, public ::testing::WithParamInterface<IndexFileCase> {};

TEST_P(DemandingIndexFiles, AreReadOrGiveTheEmptyLibrary)
{
    temp.write("data/file_index.json", GetParam().text);
    auto answer = client().Get("/get_result");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    if (!GetParam().flat_answer) {
        EXPECT_EQ(answer->body, empty_library_answer);
    } else {
        const std::string flat = R"({"flat":)" + *GetParam().flat_answer;
        // Only the start is compared, so what comes after the expected text is left unchecked; an
        // answer that is too short still fails.
        EXPECT_EQ(answer->body.substr(0, flat.size()), flat);
    }
    // The program must still be answering other routes after reading the file.
    EXPECT_EQ(client().Get("/get_init_data")->status, 200);
}

// The answer is compact and has the keys in the order f, n, p, while the file has n, p, f. The
// 3000 must stay equal to the depth given to deep_library_text in the cases below.
std::string deep_flat()
{
    std::string path;
    for (int k = 0; k < 3000; ++k) {
        path += "/d";
    }
    return R"([{"f":"d","n":"a.pdf","p":")" + path + R"(/a.pdf"}])";
}

// Each folder adds an object and an array, so 3000 folders come to 2 * 3000 + 4 = 6004 levels with
// the outer object, the root, its array and the file. That is too deep once a repeated "flat"
// forces the reading as a value. The depth-2 library is shallow, so there only the bytes after its
// end make it unreadable. The comma in "[]," shows that further members follow in the answer.
INSTANTIATE_TEST_SUITE_P(
    Files, DemandingIndexFiles,
    ::testing::Values(
        // The scan's own form is read without recursion, whatever the folders' depth.
        IndexFileCase{{"deep folders in the program's form"}, deep_library_text(3000), deep_flat()},
        IndexFileCase{{"deep folders in another layout"}, replaced(deep_library_text(3000), ", ", ",\n "), deep_flat()},
        // Any other text is read as a value, within the reader's depth.
        IndexFileCase{{"deep folders with a repeated member"},
                      replaced(deep_library_text(3000), R"("flat": [)", R"("flat": [], "flat": [)"), std::nullopt},
        IndexFileCase{{"library followed by a nul byte and more"},
                      replaced(deep_library_text(2), ", ", ",\n ") + std::string("\0{}", 3), std::nullopt},
        IndexFileCase{{"value nested to the limit"}, R"({"flat": )" + nested_arrays(max_json_depth - 1) + "}",
                      nested_arrays(max_json_depth - 1) + "}\n"},
        IndexFileCase{{"value nested beyond the limit"}, R"({"flat": )" + over_the_limit + "}", std::nullopt},
        IndexFileCase{{"a million nested arrays"}, R"({"flat": )" + nested_arrays(1000000) + "}", std::nullopt},
        IndexFileCase{{"many members"}, R"({"flat": [], )" + wide_members(200000) + "}", "[],"}),
    testing::case_name);

}  // namespace
}  // namespace qm
