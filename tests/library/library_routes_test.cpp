/*
 * Drives the library over HTTP and, at the end, through LibraryService and IndexFile alone. A
 * typical test builds files in a temporary folder, sets them as roots, starts a scan, polls its
 * progress until it is done and then compares the answer, the index file and the result in memory.
 * Others put an index file or a published library in place of the scan, to see which source
 * answers and whether a scan is still needed. The result is shared state: asking for the library
 * can load it from the file, so the order of requests within a test matters.
 */
#include "library/index_file.h"
#include "library/library_service.h"
#include "library/packed_library.h"
#include "library/scan.h"
#include "platform/platform.h"
#include "tests/library/library_fixture.h"
#include "tests/library/library_text.h"
#include "tests/library/packed_reader.h"
#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace qm::library {
namespace {

using namespace std::chrono_literals;
using testing::build_tree;
using testing::read_file;

// The answer when there is neither a result nor a readable file. Its tree has children alone,
// unlike a scan that found nothing, whose root also has a name, path and type; that difference
// tells the two apart.
const char* const empty_library_answer = R"({"flat":[],"tree":{"children":[]}})"
                                         "\n";

// Works on the running program from two sides: requests for what a page would see, and direct
// calls for state that a request would itself change.
class LibraryRoutes : public testing::ServerTest {
protected:
    void set_roots(const std::vector<std::string>& relative) { set_root_texts(Json(testing::roots_under(temp, relative))); }
    // Writes the setting directly rather than through "/update_paths", so a test can also store
    // roots that are numbers, nulls or objects.
    void set_root_texts(Json roots)
    {
        program().settings.change([&](Json& record) { record["root_paths"] = std::move(roots); });
    }
    std::string start_scan(const std::string& query = "")
    {
        // An answer without a status gives an empty text, which equals none of the expected ones
        // and so fails the comparison.
        return get_json("/start_scan" + query).value("status", "");
    }
    // Polls /progress until the scan is done; the last status it read.
    Json wait_until_done()
    {
        // Bounds the polling to 20 seconds, with 2 ms between requests. The status is read once
        // before the loop, so a scan already done costs one request.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        Json status = get_json("/progress");
        while (status.value("done", false) != true && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            status = get_json("/progress");
        }
        EXPECT_EQ(status.value("done", false), true) << "the scan did not finish";
        // The scan thread writes the index file after it has published.
        program().library.wait_for_scans();
        // Tests read or compare the index file after this call, and some drop the result and load
        // it back. Without the wait they could meet the file before it is written.
        return status;
    }
    std::string result_text()
    {
        // A request that failed gives an empty body, which no expected answer equals since each
        // ends with a newline.
        auto answer = client().Get("/get_result");
        return answer ? answer->body : "";
    }
    // Asks the program and not "/get_result", because that request loads the index file when no
    // result is held and would change the very thing being checked.
    bool result_absent() { return !program().library.holds_result(); }
    // Counts results that were published. Loading the library from the index file does not add to
    // it, so it shows whether a scan really ran again.
    uint64_t publications() { return program().library.publications(); }
    // The in-memory result goes, as it does when the roots change.
    void drop_result()
    {
        // Declared before the lock, so it is destroyed after the lock is released. A large library
        // is then freed without holding up others who wait for data_lock.
        Discarded dropped;
        std::lock_guard lock(program().data_lock);
        dropped = program().library.take_result_while_locked();
    }
};

TEST_F(LibraryRoutes, NoRootsAnswerEmptyConfigEvenWhenForced)
{
    EXPECT_EQ(start_scan(), "empty_config");
    EXPECT_EQ(start_scan("?force=true"), "empty_config");
    // A hand-edited root list that names no folder text counts as empty.
    set_root_texts(Json::array({1, nullptr}));
    // Neither 1 nor null is a text, so no root is left and even a forced start is turned away
    // before a scan begins.
    EXPECT_EQ(start_scan("?force=true"), "empty_config");
    EXPECT_EQ(get_json("/progress")["is_scanning"], false);
}

TEST_F(LibraryRoutes, ScanRunsPublishesAndWritesTheIndexFile)
{
    // Two of the three count: the ending is matched without regard to case, so b.PDF is in and
    // notes.txt is out.
    build_tree(temp, {"books/a.pdf", "books/Sub/b.PDF", "books/Sub/notes.txt"});
    set_roots({"books"});
    // Before any scan the status is neither scanning nor done, so a poller cannot take an idle
    // program for a finished scan.
    EXPECT_EQ(json_text(get_json("/progress"), JsonStyle::Answer),
              R"({"current_file":"","done":false,"is_scanning":false,"total_files":0})" "\n");
    EXPECT_EQ(start_scan(), "started");
    Json status = wait_until_done();
    // At the end current_file holds a fixed message and not the name of the last file.
    EXPECT_EQ(json_text(status, JsonStyle::Answer),
              json_text(Json{{"is_scanning", false}, {"total_files", 2}, {"current_file", "מסדר נתונים..."}, {"done", true}},
                        JsonStyle::Answer));

    auto answer = parse_json_document(result_text());
    ASSERT_TRUE(answer.has_value());
    // The tree puts folders before files, while the flat list below has the files of books before
    // those of its subfolder. The two orders are independent, and both are kept in the file.
    EXPECT_EQ(testing::tree_text((*answer)["tree"]), "Sub[b.PDF] a.pdf");
    EXPECT_EQ(testing::flat_text((*answer)["flat"]), "books:a.pdf Sub:b.PDF");

    // The index file holds the same library, in the file form with its member order.
    const std::string books = testing::roots_under(temp, {"books"})[0];
    // Members stand in the order the file has them. The answer style sorts them by key, so this
    // one value serves for both comparisons below.
    const Json file_form{
        {"tree",
         {{"name", "root"},
          {"type", "folder"},
          {"path", ""},
          {"children",
           Json::array({{{"name", "Sub"},
                         {"type", "folder"},
                         {"children", Json::array({{{"name", "b.PDF"}, {"type", "file"}, {"path", books + "/Sub/b.PDF"}}})}},
                        {{"name", "a.pdf"}, {"type", "file"}, {"path", books + "/a.pdf"}}})}}},
        {"flat", Json::array({{{"n", "a.pdf"}, {"p", books + "/a.pdf"}, {"f", "books"}},
                              {{"n", "b.PDF"}, {"p", books + "/Sub/b.PDF"}, {"f", "Sub"}}})}};
    EXPECT_EQ(read_file(program().locations.index_file), json_text(file_form, JsonStyle::File));
    // The answer is parsed and rendered again here, so this compares its content; other tests
    // compare the raw bytes.
    EXPECT_EQ(json_text(*answer, JsonStyle::Answer), json_text(file_form, JsonStyle::Answer));
    EXPECT_TRUE(program().library.result()->is_compact());
}

TEST_F(LibraryRoutes, PresentResultAnswersReadyUnlessForcedExactly)
{
    build_tree(temp, {"books/a.pdf"});
    set_roots({"books"});
    EXPECT_EQ(start_scan(), "started");
    wait_until_done();
    // With a result present an unforced start does nothing but say so. The force value must be
    // exactly "true": "True" and "1" are treated as absent.
    EXPECT_EQ(start_scan(), "ready");
    EXPECT_EQ(start_scan("?force=True"), "ready");
    EXPECT_EQ(start_scan("?force=1"), "ready");
    EXPECT_EQ(start_scan("?force=true"), "started");
    wait_until_done();
    // One for the first scan and one for the forced one; the three "ready" answers added none.
    EXPECT_EQ(publications(), 2u);
}

TEST_F(LibraryRoutes, MissingRootStillGivesAPresentResult)
{
    // The folder does not exist at this point. The scan still ends normally and publishes a
    // library with no files.
    set_roots({"missing"});
    EXPECT_EQ(start_scan(), "started");
    wait_until_done();
    EXPECT_EQ(result_text(), R"({"flat":[],"tree":{"children":[],"name":"root","path":"","type":"folder"}})"
                             "\n");
    temp.write("missing/a.pdf");
    // An empty library from a scan counts as present, so the new file stays unseen until a scan is
    // forced.
    EXPECT_EQ(start_scan(), "ready");
}

TEST_F(LibraryRoutes, HandEditedRootsScanTheirTexts)
{
    build_tree(temp, {"books/a.pdf"});
    // The number and the object are passed over and the text between them is scanned, so one odd
    // entry does not cost the user the other roots.
    set_root_texts(Json::array({42, testing::path_text(temp / "books"), Json::object()}));
    EXPECT_EQ(start_scan(), "started");
    EXPECT_EQ(wait_until_done()["total_files"], 1);
}

// Forty files make two full steps, so a poll can see 0, 20 or 40. Which of them it sees depends on
// timing, hence a set of what was seen rather than a fixed sequence.
TEST_F(LibraryRoutes, ProgressCountsInStepsOfTwenty)
{
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back("books/" + std::to_string(i) + ".pdf");
    }
    build_tree(temp, files);
    set_roots({"books"});
    EXPECT_EQ(start_scan(), "started");
    std::set<int64_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The status starts as null, whose "done" is not true, so at least one request is made.
    for (Json status; status["done"] != true && std::chrono::steady_clock::now() < deadline;) {
        status = get_json("/progress");
        seen.insert(status["total_files"].get<int64_t>());
    }
    EXPECT_EQ(wait_until_done()["total_files"], 40);
    for (int64_t count : seen) {
        EXPECT_TRUE(count == 0 || count == 20 || count == 40) << count;
    }
}

// Linux only: names that are not UTF-8, and a backslash inside a name.
class LibraryRoutesOnLinux : public LibraryRoutes {};

TEST_F(LibraryRoutesOnLinux, NamesThatAreNotUtf8LeaveTheRestIntact)
{
    // The bytes FF and FE occur in no UTF-8 text. A file with such a name is left out, and so is
    // the well named inner.pdf below such a folder, since its path could not be written as JSON.
    // Two of the four remain.
    build_tree(temp, {"books/good.pdf", "books/bad\xff.pdf", "books/bad\xfe/inner.pdf", "books/ספר.pdf"});
    set_roots({"books"});
    EXPECT_EQ(start_scan(), "started");
    EXPECT_EQ(wait_until_done()["total_files"], 2);
    auto answer = parse_json_document(result_text());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(testing::tree_text((*answer)["tree"]), "good.pdf ספר.pdf");
    auto file = parse_json_document(read_file(program().locations.index_file));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ((*file)["flat"].size(), 2u);
}

TEST_F(LibraryRoutesOnLinux, ListedPathWithABackslashOpens)
{
    // In a Linux path a backslash is an ordinary character of the name, so this is one file in
    // books and not a file b.pdf in a folder a.
    temp.write("books/a\\b.pdf", "%PDF-1.4 backslash");
    set_roots({"books"});
    EXPECT_EQ(start_scan(), "started");
    wait_until_done();
    auto answer = parse_json_document(result_text());
    ASSERT_TRUE(answer.has_value());
    const std::string path = (*answer)["flat"][0]["p"].get<std::string>();
    EXPECT_EQ(path, testing::path_text(temp / "books/a\\b.pdf"));
    // The path is sent just as the library listed it. It must be encoded for the query, and
    // turning its backslash into a slash on the way would ask for another file.
    auto file = client().Get("/open_pdf?path=" + httplib::detail::encode_query_param(path));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "%PDF-1.4 backslash");
}

// What the index file holds, the exact body "/get_result" then gives, and the status of an
// unforced start after that request.
struct ResultCase : testing::Named {
    std::optional<std::string> index_file;  // nullopt: no file
    std::string answer;
    std::string then_start_scan;
};

class ResultFallbacks : public LibraryRoutes, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultFallbacks, AnswerFromTheIndexFileOrTheEmptyLibrary)
{
    const ResultCase& c = GetParam();
    build_tree(temp, {"books/a.pdf"});
    set_roots({"books"});
    if (c.index_file) {
        temp.write("data/file_index.json", *c.index_file);
    }
    // This request comes first and may load the file as the result, which then decides the status
    // of the start below.
    EXPECT_EQ(result_text(), c.answer);
    EXPECT_EQ(start_scan(), c.then_start_scan);
    if (c.then_start_scan == "started") {
        // Lets the scan end within the test that started it.
        wait_until_done();
    }
}

// Being answered and being present are different things. The texts {} and false are valid JSON and
// come back as they are, yet a start still scans, whereas a library with content gives "ready".
// What the parser refuses is answered as the empty library. In the answers the members are sorted
// and letters outside ASCII are escaped, whatever the file's own form.
INSTANTIATE_TEST_SUITE_P(
    Library, ResultFallbacks,
    ::testing::Values(
        ResultCase{{"no_file"}, std::nullopt, empty_library_answer, "started"},
        ResultCase{{"earlier_library"}, R"({"tree": {"name": "root", "children": []}, "flat": [{"n": "x.pdf"}]})",
                   R"({"flat":[{"n":"x.pdf"}],"tree":{"children":[],"name":"root"}})"
                   "\n",
                   "ready"},
        ResultCase{{"empty_object_is_answered_but_not_present"}, "{}", "{}\n", "started"},
        ResultCase{{"false_is_answered_but_not_present"}, "false", "false\n", "started"},
        ResultCase{{"cut_short"}, R"({"tree": {"name": "root", "children": [)", empty_library_answer, "started"},
        ResultCase{{"byte_order_mark"}, "\xEF\xBB\xBF{\"flat\": [1]}", empty_library_answer, "started"},
        ResultCase{{"not_utf8"}, "{\"flat\": [\"\xff\"]}", empty_library_answer, "started"},
        ResultCase{{"hebrew_text_answered_escaped"}, R"({"flat": ["ספר"]})",
                   R"({"flat":["\u05e1\u05e4\u05e8"]})"
                   "\n",
                   "ready"}),
    testing::case_name);

TEST_F(LibraryRoutes, FailedReadIsTriedAgainNextTime)
{
    temp.write("data/file_index.json", R"({"flat": [)");
    EXPECT_EQ(result_text(), empty_library_answer);
    // A failed read leaves no result behind. If the empty library were kept as one, the mended
    // file below would not be looked at.
    EXPECT_TRUE(result_absent());
    temp.write("data/file_index.json", R"({"flat": [1]})");
    EXPECT_EQ(result_text(), "{\"flat\":[1]}\n");
    EXPECT_FALSE(result_absent());
}

TEST_F(LibraryRoutes, ResultInMemoryComesBeforeTheFile)
{
    // The file is written after the publication and holds something else, so the answer shows
    // which of the two was used.
    program().library.publish(PublishedLibrary(Json{{"flat", Json::array({"in memory"})}}));
    temp.write("data/file_index.json", R"({"flat": ["from the file"]})");
    EXPECT_EQ(result_text(), "{\"flat\":[\"in memory\"]}\n");
}

TEST_F(LibraryRoutes, AfterARestartTheIndexFileIsTheLibrary)
{
    build_tree(temp, {"books/a.pdf"});
    set_roots({"books"});
    EXPECT_EQ(start_scan(), "started");
    wait_until_done();
    const std::string before = result_text();

    // A second program over the same folder shares nothing with the first but the files, which is
    // what a restart leaves. Its settings have to be loaded by hand before it serves.
    Program restarted(program().locations);
    restarted.settings.load();
    testing::TestServer server(restarted);
    auto fresh = server.client();
    auto answer = fresh.Get("/get_result");
    ASSERT_TRUE(answer);
    // The library from the file must answer with the same bytes as the one the scan left in
    // memory.
    EXPECT_EQ(answer->body, before);
    ASSERT_TRUE(restarted.library.holds_result());
    EXPECT_TRUE(restarted.library.result()->is_compact()) << "kept as plain JSON";
    auto status = fresh.Get("/start_scan");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, "{\"status\":\"ready\"}\n");
}

TEST_F(LibraryRoutes, ChangedRootsDropTheResultButNotTheFile)
{
    build_tree(temp, {"books/a.pdf", "other/b.pdf"});
    set_roots({"books"});
    EXPECT_EQ(start_scan(), "started");
    wait_until_done();
    const std::string index = read_file(program().locations.index_file);

    // Goes through the route and not set_roots, because saving roots there is what drops the
    // result.
    EXPECT_EQ(post_json("/update_paths", {{"paths", testing::roots_under(temp, {"other"})}}),
              Json({{"status", "saved"}}));
    EXPECT_TRUE(result_absent());
    EXPECT_EQ(read_file(program().locations.index_file), index);
    // Until a scan replaces it, the earlier library comes back from the file.
    EXPECT_NE(result_text().find("a.pdf"), std::string::npos);
    // The request just above loaded the earlier library again, so it counts as present even though
    // the roots have changed. Forcing is what brings in b.pdf.
    EXPECT_EQ(start_scan(), "ready");
    EXPECT_EQ(start_scan("?force=true"), "started");
    wait_until_done();
    EXPECT_NE(result_text().find("b.pdf"), std::string::npos);
}

// How "/get_library" answers: packed, or exactly as "/get_result" does.
enum class Form { Packed, AsResult };

// The sources are alternatives: files to scan, a text for the index file, or a library made by a
// function. With none of them set there is nothing to answer from.
struct LibraryCase : testing::Named {
    std::vector<std::string> scanned;          // scanned under the root "books" when not empty
    bool restarted = false;                    // the scan's result then dropped, so it comes back from the file
    std::optional<std::string> index_file;     // written instead of a scan
    std::function<PublishedLibrary()> in_memory;  // published instead of a scan
    Form form;
    bool kept;                                 // whether the answer's value is then the result
};

class LibraryForms : public LibraryRoutes, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(LibraryForms, GiveTheLibraryOfTheResult)
{
    const LibraryCase& c = GetParam();
    // A case without a scan still gets a file on disk, so an empty answer means that no scan was
    // made and not that there was nothing to find.
    build_tree(temp, c.scanned.empty() ? std::vector<std::string>{"books/a.pdf"} : c.scanned);
    set_roots({"books"});
    if (!c.scanned.empty()) {
        EXPECT_EQ(start_scan(), "started");
        wait_until_done();
    }
    if (c.restarted) {
        // Comes after the scan has written its file, so the request below has to read the library
        // back from it.
        drop_result();
    }
    if (c.index_file) {
        temp.write("data/file_index.json", *c.index_file);
    }
    if (c.in_memory) {
        program().library.publish(c.in_memory());
    }

    auto library = client().Get("/get_library");
    ASSERT_TRUE(library);
    // Checked between the two requests: "/get_result" could load the file itself and hide that
    // "/get_library" had kept nothing.
    EXPECT_EQ(!result_absent(), c.kept);
    auto result = client().Get("/get_result");
    ASSERT_TRUE(result);
    if (c.form == Form::Packed) {
        EXPECT_EQ(library->get_header_value("Content-Type"), packed_library_type);
        const auto value = testing::unpacked_library(library->body);
        ASSERT_TRUE(value.has_value());
        // The packed bytes are unpacked and rendered in the answer style, then compared with the
        // other route's body. Any name, order or path that packing lost would show here.
        EXPECT_EQ(json_text(*value, JsonStyle::Answer), result->body);
    } else {
        EXPECT_EQ(library->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(library->body, result->body);
    }
}

// Names a scan may meet on this system, with what JSON escapes in them (Windows allows
// no quotation mark, backslash or control character in a name), a pruned folder and
// one nested deeper than the rest.
const std::vector<std::string> awkward_tree = [] {
    // Sub is kept on account of Deeper/c.PDF, as notes.txt alone would not keep it. One name
    // starts with the bytes of a byte order mark, which must survive as part of the name.
    std::vector<std::string> names{"books/a.pdf", "books/Sub/Deeper/c.PDF", "books/Sub/notes.txt", "books/Empty/",
                                   "books/\xEF\xBB\xBFmark.pdf"};
    if (platform::path_style() == platform::PathStyle::Posix) {
        names.insert(names.end(), {"books/Ωmega \"q\"/ספר \\ back.pdf", "books/Ωmega \"q\"/line\nbreak\ttab.pdf"});
    } else {
        names.insert(names.end(), {"books/Ωmega 'q' {x}/ספר & back.pdf", "books/Ωmega 'q' {x}/per %41 cent #1.pdf"});
    }
    return names;
}();

PublishedLibrary with_bytes_that_are_not_utf8()
{
    // Built by hand, since a scan leaves such names out and the parser refuses them in a file. The
    // bytes cover a lead byte with nothing after it (C3), bytes that never occur in UTF-8 (FF,
    // FE), a three-byte sequence cut after two (E2 82) and an encoded surrogate (ED A0 80).
    CompactLibrary library;
    const uint32_t folder = library.child_folder(CompactLibrary::root, "b\xC3");
    const uint32_t place = library.add_place("/b\xC3/", "b\xC3");
    library.add_file(folder, "bad\xFF\xFE.pdf", place);
    library.add_file(folder, "cut\xE2\x82.pdf", place);
    // A place of "/" with an empty folder name, so the path is a slash followed by the file name.
    library.add_file(CompactLibrary::root, "\xED\xA0\x80 surrogate.pdf", library.add_place("/", ""));
    library.prune_and_order(1);
    return PublishedLibrary(std::move(library));
}

// A library in the scan's shape is packed whatever its white space or escapes, and even when its
// flat list names files that its tree lacks. A NUL in a name is the exception here: the answer is
// then the same JSON as the other route's. The last field is about holding a value, not about
// being ready: {} is kept as the result although a start would still scan.
INSTANTIATE_TEST_SUITE_P(
    Library, LibraryForms,
    ::testing::Values(
        LibraryCase{{"scan_of_awkward_names"}, awkward_tree, false, std::nullopt, {}, Form::Packed, true},
        LibraryCase{{"scan_read_back_after_a_restart"}, awkward_tree, true, std::nullopt, {}, Form::Packed, true},
        LibraryCase{{"index_file_in_other_white_space"}, {}, false,
                    "{\"tree\":{\"name\":\"root\",\"type\":\"folder\",\"path\":\"\",\"children\":[\n"
                    R"({"name": "x", "type": "folder", "children": [{"name": "a.pdf", "type": "file", "path": "/x/a.pdf"}]}]},)"
                    "\n\"flat\": [{\"n\": \"a.pdf\", \"p\": \"/x/a.pdf\", \"f\": \"x\"}]}\n",
                    {}, Form::Packed, true},
        LibraryCase{{"index_file_with_every_escape"}, {}, false,
                    R"({"tree": {"name": "root", "type": "folder", "path": "", "children": [)"
                    R"({"name": "\u05e1\/\ud834\udd1e\"\\\b\f\n\r\t\u0001.pdf", "type": "file", "path": "\/\u05E1/\ud834\udd1e\"\\\b\f\n\r\t\u0001.pdf"}]}, )"
                    R"("flat": [{"n": "\u05e1\/\ud834\udd1e\"\\\b\f\n\r\t\u0001.pdf", "p": "/ס/𝄞\"\\\b\f\n\r\t\u0001.pdf", "f": ""}]})",
                    {}, Form::Packed, true},
        LibraryCase{{"flat_entries_of_their_own"}, {}, false,
                    R"({"tree": {"name": "root", "type": "folder", "path": "", "children": [)"
                    R"({"name": "a.pdf", "type": "file", "path": "/a.pdf"}]}, )"
                    R"("flat": [{"n": "b.pdf", "p": "/x/b.pdf", "f": "x"}, {"n": "a.pdf", "p": "/a.pdf", "f": "a.pdf"}]})",
                    {}, Form::Packed, true},
        LibraryCase{{"nul_in_a_name"}, {}, false,
                    R"({"tree": {"name": "root", "type": "folder", "path": "", "children": []}, )"
                    R"("flat": [{"n": "a\u0000.pdf", "p": "/a\u0000.pdf", "f": ""}]})",
                    {}, Form::AsResult, true},
        LibraryCase{{"bytes_that_are_not_utf8_in_memory"}, {}, false, std::nullopt, with_bytes_that_are_not_utf8,
                    Form::Packed, true},
        LibraryCase{{"earlier_library"}, {}, false, R"({"tree": {"name": "root", "children": []}, "flat": [{"n": "x.pdf"}]})",
                    {}, Form::AsResult, true},
        LibraryCase{{"empty_object"}, {}, false, "{}", {}, Form::AsResult, true},
        LibraryCase{{"cut_short"}, {}, false, R"({"tree": {"name": "root", "children": [)", {}, Form::AsResult, false},
        LibraryCase{{"no_file"}, {}, false, std::nullopt, {}, Form::AsResult, false}),
    testing::case_name);

TEST_F(LibraryRoutes, PackedLibraryIsTheOneThatGetResultThenAnswers)
{
    build_tree(temp, {"books/a.pdf"});
    set_roots({"books"});
    EXPECT_EQ(start_scan(), "started");
    wait_until_done();
    drop_result();
    // Read from the file by "/get_library", the library is the result: no scan starts.
    auto library = client().Get("/get_library");
    ASSERT_TRUE(library);
    EXPECT_EQ(start_scan(), "ready");
    // Still the one from the scan: reading the file back made a result without publishing.
    EXPECT_EQ(publications(), 1u);
    const auto value = testing::unpacked_library(library->body);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(testing::flat_text((*value)["flat"]), "books:a.pdf");
}

TEST(IndexFile, KeepsTheResultPublishedLast)
{
    testing::TempDir temp;
    IndexFile file(temp / "file_index.json");
    const auto flat = [](const char* name) { return PublishedLibrary(Json{{"flat", Json::array({name})}}); };
    file.write(flat("second"), 2);
    // The number given with a library is its place in the order of publication. 1 arrives after 2
    // and is dropped, so a slow writer cannot put an older library over a newer one; 3 is higher
    // and replaces it.
    file.write(flat("first"), 1);
    EXPECT_EQ(read_file(file.path()), R"({"flat": ["second"]})");
    file.write(flat("third"), 3);
    EXPECT_EQ(read_file(file.path()), R"({"flat": ["third"]})");
}

// A scan that waits until the test lets it go, so that the test can act while it is on its way.
class HeldScans {
public:
    // The function returned refers to this object, so a HeldScans must outlive the service it is
    // given to. The tests declare it before the service for that reason.
    LibraryService::Scanner scanner()
    {
        return [this](const std::vector<std::string>& roots, const ScanObserver& observer) {
            // Counted before the wait, so a scan that is being held already shows as started.
            ++started_;
            std::unique_lock lock(mutex_);
            // The condition is checked before and after sleeping, so a release that comes before
            // the scan reaches this line is not missed. open_ stays true, and later scans pass
            // straight through.
            released_.wait(lock, [&] { return open_; });
            return scan_library(roots, observer);
        };
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so it cannot fall between a waiting scan's check of open_ and its
        // going to sleep, where the wake-up would be lost.
        open_ = true;
        released_.notify_all();
    }
    int started() const { return started_; }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    // Atomic because the scan's thread raises it without the mutex while the test's thread may
    // read it.
    std::atomic<int> started_{0};
};

TEST(LibraryService, RunningScanIsNotStartedAgain)
{
    testing::TempDir temp;
    HeldScans held;
    std::mutex data_lock;
    // Whatever the service refers to, the lock and the held scanner, is declared above it and so
    // destroyed after it.
    LibraryService service(data_lock, temp / "file_index.json", held.scanner());
    const LibraryService::RootsNow roots = [&] { return std::vector<std::string>{testing::path_text(temp.path())}; };
    EXPECT_EQ(service.start_scan(ScanStart::Forced, roots), ScanAnswer::Started);
    // A start during a running scan gives the same answer as the one that began it, forced or not.
    // The count of scanner calls below shows that no second scan ran.
    EXPECT_EQ(service.start_scan(ScanStart::Forced, roots), ScanAnswer::Started);
    EXPECT_EQ(service.start_scan(ScanStart::Unforced, roots), ScanAnswer::Started);
    // The scan is still held here, so this status and the zero publications cannot depend on
    // timing.
    EXPECT_TRUE(service.status().is_scanning);
    EXPECT_EQ(service.publications(), 0u);
    held.release();
    service.wait_for_scans();
    EXPECT_EQ(held.started(), 1);
    EXPECT_EQ(service.publications(), 1u);
    EXPECT_FALSE(service.status().is_scanning);
    EXPECT_TRUE(service.status().done);
}

// A scan that fails leaves the library as it was, says so on stderr, and lets a later scan start.
TEST(LibraryService, FailedScanIsReportedAndEnds)
{
    testing::TempDir temp;
    std::mutex data_lock;
    // Read on the scan's thread and changed by the test's, hence atomic.
    std::atomic<bool> fail{true};
    LibraryService service(data_lock, temp / "file_index.json",
                           [&](const std::vector<std::string>& roots, const ScanObserver& observer) {
                               if (fail) {
                                   throw std::runtime_error("disk on fire");
                               }
                               return scan_library(roots, observer);
                           });
    const LibraryService::RootsNow roots = [&] { return std::vector<std::string>{testing::path_text(temp.path())}; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(service.start_scan(ScanStart::Forced, roots), ScanAnswer::Started);
    // The message is written while the scan runs, so the captured text is complete only once the
    // scan has ended.
    service.wait_for_scans();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("disk on fire"), std::string::npos);
    EXPECT_EQ(service.publications(), 0u);
    // A failed scan also counts as done; otherwise a page polling for the end would go on forever.
    EXPECT_TRUE(service.status().done);
    fail = false;
    // An unforced start is enough, because the failed scan left no result that could be called
    // ready.
    EXPECT_EQ(service.start_scan(ScanStart::Unforced, roots), ScanAnswer::Started);
    service.wait_for_scans();
    EXPECT_EQ(service.publications(), 1u);
}

}  // namespace
}  // namespace qm::library
