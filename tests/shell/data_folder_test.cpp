// The real program and its data folder: a run that saves nothing writes nothing there
// (its log included), and an index file mended while it runs is read again.

#include "base/json_text.h"
#include "base/paths.h"
#include "tests/support/case_name.h"
#include "tests/support/program_life.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace qm::testing {
namespace {

using namespace std::chrono_literals;

// Every entry below `folder` with its content (empty for a folder), or nullopt when
// there is no folder. The log is left out: the harness's own probe of the port may give
// it a line, and a log made by its first line is product_test's case.
std::optional<std::map<std::string, std::string>> contents(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        return std::nullopt;
    }
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = utf8_of(std::filesystem::relative(entry.path(), folder));
        if (name != "quillmere.log") {
            found[name] = entry.is_regular_file() ? read_file(entry.path()) : std::string();
        }
    }
    return found;
}

// The program's diagnostics go where a user's do (on Windows, the log in the data
// folder), and the program ends itself, which lets the last of them in.
std::vector<EnvironmentChange> user_environment(const std::filesystem::path& appdata)
{
    return {{"APPDATA", utf8_of(appdata)}, {"QUILLMERE_DIAGNOSTICS", std::nullopt}};
}

void shut_down(RunningProgram& program)
{
    EXPECT_FALSE(program.client().Get("/shutdown"));
    ASSERT_TRUE(program.process().wait_for_exit(30s)) << "still running";
}

struct StartCase : Named {
    bool folder_before = false;  // a data folder of an earlier run, with its files
};

class DataFolderLeftAlone : public ::testing::TestWithParam<StartCase> {};

// The page's first requests, which read and save nothing: the data folder is as it was
// (made empty when there was none), with no database and no settings file, and no
// cache folder is made.
TEST_P(DataFolderLeftAlone, ByARunThatSavesNothing)
{
    TempDir temp;
    const auto data_dir = temp / "appdata" / "Quillmere_Data";
    if (GetParam().folder_before) {
        temp.write("books/a.pdf", "%PDF-1.4");
        temp.write("appdata/Quillmere_Data/config.json",
                   Json{{"root_paths", Json::array({path_text(temp / "books")})}, {"dark_mode", true}}.dump());
        temp.write("appdata/Quillmere_Data/file_index.json", R"({"tree": {"children": []}, "flat": []})");
    }
    const auto before = contents(data_dir);
    {
        RunningProgram program(user_environment(temp / "appdata"));
        auto client = program.client();
        for (const char* target : {"/", "/get_init_data", "/get_result", "/get_library", "/progress", "/get_history",
                                   "/search_text?q=word", "/get_position?path=/books/a.pdf", "/scan_notes",
                                   "/heartbeat"}) {
            auto answer = client.Get(target);
            ASSERT_TRUE(answer) << target;
            EXPECT_EQ(answer->status, 200) << target << ": " << answer->body;
        }
        shut_down(program);
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "appdata" / "Local")) << "the cache folder's root was made";
    const auto after = contents(data_dir);
    if (before) {
        EXPECT_EQ(after, before);
    } else if (after) {
        EXPECT_TRUE(after->empty()) << "the data folder holds " << after->begin()->first;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFolderLeftAlone,
                         ::testing::Values(StartCase{{"NoFolderYet"}, false}, StartCase{{"EarlierRunsFolder"}, true}),
                         case_name);

enum class Cut { Half, Empty };
enum class Mend { Rewritten, ReplacedByRename };

struct MendCase : Named {
    Cut cut = Cut::Half;
    Mend mend = Mend::Rewritten;
};

class IndexFileMended : public ::testing::TestWithParam<MendCase> {};

// The index file cut short reads as the empty library; mended, it is read at the next
// request, whatever its size, time and identity say.
TEST_P(IndexFileMended, IsReadAgainByTheNextRequest)
{
    TempDir temp;
    const std::string whole =
        R"({"tree": {"children": [{"name": "a.pdf", "type": "file", "path": "/books/a.pdf"}]},)"
        R"( "flat": [{"name": "a.pdf", "path": "/books/a.pdf", "folder": "books"}]})";
    const auto index = temp.write("appdata/Quillmere_Data/file_index.json",
                                  GetParam().cut == Cut::Half ? whole.substr(0, whole.size() / 2) : "");
    RunningProgram program(user_environment(temp / "appdata"));
    auto client = program.client();

    auto cut = client.Get("/get_result");
    ASSERT_TRUE(cut);
    const Json empty = Json::parse(cut->body);
    EXPECT_EQ(empty["flat"], Json::array()) << cut->body;
    EXPECT_EQ(empty["tree"]["children"], Json::array()) << cut->body;

    if (GetParam().mend == Mend::Rewritten) {
        std::ofstream out(index, std::ios::binary | std::ios::trunc);
        out << whole;
    } else {
        std::filesystem::rename(temp.write("file_index.json.new", whole), index);
    }
    auto mended = client.Get("/get_result");
    ASSERT_TRUE(mended);
    const Json library = Json::parse(mended->body);
    ASSERT_EQ(library["flat"].size(), 1U) << mended->body;
    EXPECT_EQ(library["flat"][0]["path"], "/books/a.pdf");
    shut_down(program);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexFileMended,
                         ::testing::Values(MendCase{{"HalfRewritten"}, Cut::Half, Mend::Rewritten},
                                           MendCase{{"HalfReplacedByRename"}, Cut::Half, Mend::ReplacedByRename},
                                           MendCase{{"EmptyRewritten"}, Cut::Empty, Mend::Rewritten}),
                         case_name);

// A cache folder that cannot be made (its parent is a file): the library is scanned and
// served, positions are saved, and only what the page learned is refused, until it can be.
TEST(CacheFolderUnwritable, TheLibraryWorksAndPositionsAreSaved)
{
    TempDir temp;
    temp.write("books/a.pdf", "%PDF-1.4");
    temp.write("appdata/Quillmere_Data/config.json",
               Json{{"root_paths", Json::array({path_text(temp / "books")})}}.dump());
    temp.write("blocker", "a file where the cache folder's root would be");
    auto environment = user_environment(temp / "appdata");
    environment.emplace_back("LOCALAPPDATA", utf8_of(temp / "blocker"));
    RunningProgram program(environment);
    auto client = program.client();

    ASSERT_TRUE(client.Get("/start_scan"));
    Json details = Json::object();
    const auto give_up = Clock::now() + 30s;
    while (Clock::now() < give_up && details.value("state", "") != "ready") {
        if (auto answer = client.Get("/file_details"); answer && answer->status == 200) {
            details = Json::parse(answer->body, nullptr, false);
        }
        std::this_thread::sleep_for(50ms);  // between polls: the bound is give_up
    }
    ASSERT_EQ(details.value("state", ""), "ready") << details.dump();
    auto library = client.Get("/get_result");
    ASSERT_TRUE(library && library->status == 200);
    const Json flat = Json::parse(library->body)["flat"];
    ASSERT_EQ(flat.size(), 1U) << library->body;

    const Json position{{"positions", Json::array({Json{{"path", flat[0]["p"]}, {"page", 7}, {"pages", 9},
                                                        {"zoom", "auto"}, {"top", 0}, {"rotation", 0}}})}};
    auto saved = client.Post("/save_positions", position.dump(), "application/json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    const Json learned{{"path", flat[0]["p"]}, {"size", details["size"][0]}, {"modified", details["modified"][0]},
                       {"pages", 9}, {"title", ""}, {"author", ""}, {"cover", nullptr}};
    auto refused = client.Post("/save_file_details", learned.dump(), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << refused->body;
    auto history = client.Get("/get_history");
    ASSERT_TRUE(history && history->status == 200);
    EXPECT_NE(history->body.find("a.pdf"), std::string::npos) << history->body;
    shut_down(program);
}

}  // namespace
}  // namespace qm::testing
