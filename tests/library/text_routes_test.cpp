// The routes of the files' texts through a real loopback server: what the page saves
// and the status it reads back, the refusals, searches, and the texts of files that
// changed or left the library.

#include "library/page_text_routes.h"
#include "tests/library/details_fixture.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace qm::library {
namespace {

using testing::a_moment;
using testing::a_moment_ms;
using testing::set_modified;
using namespace std::chrono_literals;

// Fixture of the tests below. Its helpers build request bodies for files on disk and send them to
// the running server. make_files, set_roots and scan must come first, in that order: named reads
// the size from the disk, and the server takes a text only when path, size and time match what the
// last scan recorded.
class TextRoutes : public testing::LibraryServerTest {
protected:
    // books/a.pdf to books/d.pdf, of 1 to 4 bytes.
    void make_library()
    {
        make_files({{"books/a.pdf", "a"}, {"books/b.pdf", "bb"}, {"books/c.pdf", "ccc"}, {"books/d.pdf", "dddd"}});
        set_roots({"books"});
        scan();
    }
    // The size is read at the time of the call, so the file must exist, or file_size throws. The
    // time is the fixed a_moment_ms, so a test that gives a file another time must set "modified"
    // itself.
    Json named(const std::string& relative, const std::string& outcome)
    {
        const auto size = static_cast<int64_t>(std::filesystem::file_size(temp / relative));
        return Json{{"path", path_of(relative)}, {"size", size}, {"modified", a_moment_ms}, {"outcome", outcome}};
    }
    // first_page counts from 0, while search answers count pages from 1. A text in several pieces
    // is sent in page order, each piece starting where the one before ended, and only the final
    // one has `last` true.
    Json piece(const std::string& relative, int64_t first_page, const std::vector<std::string>& pages, bool last)
    {
        Json body = named(relative, "read");
        body["first_page"] = first_page;
        body["pages"] = pages;
        body["last"] = last;
        return body;
    }
    // Gives the bare HTTP status for bodies that should be refused. Without any response it gives
    // -1, which equals no HTTP status, so a broken connection cannot pass for a refusal.
    int post_status(const std::string& body)
    {
        auto result = client().Post("/save_file_text", body, "application/json");
        return result ? result->status : -1;
    }
    // Gives "" when the answer is no object or has no status, so a comparison with "saved" or
    // "pending" fails plainly instead of throwing.
    std::string saved(const Json& body)
    {
        const Json answer = post_json("/save_file_text", body);
        return answer.is_object() ? answer.value("status", "") : "";
    }
    // The status names files by their position in the flat list. That order follows the directory
    // listing, which the file system decides, so a test looks the position up here instead of
    // writing it down.
    int64_t index_of(const std::string& relative)
    {
        const Json flat = get_json("/get_result")["flat"];
        for (size_t i = 0; i < flat.size(); ++i) {
            if (flat[i]["p"] == path_of(relative)) {
                return static_cast<int64_t>(i);
            }
        }
        // ADD_FAILURE marks the test failed but lets it run on; -1 is no position in the list, so
        // it cannot match a real file.
        ADD_FAILURE() << relative << " is not in the library";
        return -1;
    }
    Json status() { return get_json("/text_status"); }
    // Takes the query string as it stands, so a test can send malformed values and its own percent
    // escapes; search() below encodes its words instead.
    httplib::Result search_result(const std::string& query)
    {
        return client().Get("/search_text?" + query);
    }
    Json search(const std::string& q) { return get_json("/search_text?q=" + httplib::detail::encode_query_param(q)); }
};

// Takes one file through two pieces, and two others through the marks for no text and for failure.
// The fourth file is left alone and must appear in none of the three lists.
TEST_F(TextRoutes, StatusListsWhatWasReadAndSearchFindsIt)
{
    // Before the first scan there is no library to name, so the member is null rather than
    // missing.
    EXPECT_EQ(status(), Json({{"library", nullptr}, {"state", "none"}}));
    make_library();
    const Json empty = status();
    EXPECT_EQ(empty["files"], 4);
    EXPECT_EQ(empty["read"], Json::array());
    EXPECT_EQ(empty["state"], "ready");
    EXPECT_EQ(empty["library"], get_json("/file_details")["library"]);

    // A piece that is not the last is only held: neither the status nor a search may show its
    // pages until the final piece arrives.
    EXPECT_EQ(saved(piece("books/a.pdf", 0, {"first page", "second page"}, false)), "pending");
    EXPECT_EQ(status()["read"], Json::array());
    EXPECT_EQ(search("second")["matches"], Json::array());
    EXPECT_EQ(saved(piece("books/a.pdf", 2, {"a lighthouse on the third page"}, true)), "saved");
    EXPECT_EQ(saved(named("books/b.pdf", "no_text")), "saved");
    EXPECT_EQ(saved(named("books/c.pdf", "failed")), "saved");

    const Json after = status();
    EXPECT_EQ(after["read"], Json::array({index_of("books/a.pdf")}));
    EXPECT_EQ(after["no_text"], Json::array({index_of("books/b.pdf")}));
    EXPECT_EQ(after["failed"], Json::array({index_of("books/c.pdf")}));

    // The query's capital L still finds the lower-case word. The excerpt is cut into the text
    // before the match, the match and the text after it. The piece began at first_page 2, so its
    // page is reported as 3.
    EXPECT_EQ(search("Lighthouse"),
              Json({{"matches", Json::array({Json{{"excerpt", Json::array({"a ", "lighthouse", " on the third page"})},
                                                  {"index", index_of("books/a.pdf")},
                                                  {"page", 3},
                                                  {"path", path_of("books/a.pdf")}}})},
                    {"timed_out", false},
                    {"total", 1},
                    {"total_exact", true},
                    {"unranked", false}}));
    // All three saved pages of a.pdf hold "page", two from the first piece and one from the
    // second, so this also shows that the held piece was kept whole. The limit then cuts the
    // matches to two.
    EXPECT_EQ(search("page")["matches"].size(), 3u);
    EXPECT_EQ(get_json("/search_text?q=page&limit=2")["matches"].size(), 2u);
    EXPECT_EQ(search("")["matches"], Json::array());
}

struct BadText : testing::Named {
    Json change;  // members set over a good piece's; null removes one
    std::string raw_body = {};  // sent as it is when set
};

// TextRoutes already brings in the gtest fixture base, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class BadTexts : public TextRoutes, public ::testing::WithParamInterface<BadText> {};

// A good text is saved first, then a body that differs from a good one in the case's members. The
// status and the search are compared with their earlier answers, so a refusal that still stored or
// dropped something would show.
TEST_P(BadTexts, AreRefusedAndChangeNothing)
{
    make_files({{"books/a.pdf", "a"}, {"elsewhere/x.pdf", "a"}});
    set_roots({"books"});
    scan();
    ASSERT_EQ(saved(piece("books/a.pdf", 0, {"kept words"}, true)), "saved");
    const Json before_status = status();
    const Json before_search = search("words");

    // These pages share "words" with the kept text, so if they replaced it or were added to it,
    // the search for that word would change.
    Json body = piece("books/a.pdf", 0, {"other words"}, true);
    for (const auto& [key, value] : GetParam().change.items()) {
        if (value.is_null()) {
            body.erase(key);
        } else {
            body[key] = value;
        }
    }
    EXPECT_EQ(post_status(GetParam().raw_body.empty() ? body.dump() : GetParam().raw_body), 400);
    EXPECT_EQ(status(), before_status);
    EXPECT_EQ(search("words"), before_search);
}

// Types count as well as values: 0.0 is refused as a first page and 1 as a last mark. For
// piece_too_long, the whole-number division plus one always gives more than a piece may hold,
// while each page of 60 KiB stays within the page bound, so only the piece bound is broken.
INSTANTIATE_TEST_SUITE_P(
    Library, BadTexts,
    ::testing::Values(
        BadText{{"not_an_object"}, {}, R"(["/a.pdf"])"},
        BadText{{"no_path"}, {{"path", nullptr}}},
        BadText{{"path_outside_library"}, {{"path", "/elsewhere/x.pdf"}}},
        BadText{{"stale_size"}, {{"size", 2}}},
        BadText{{"stale_time"}, {{"modified", a_moment_ms + 1}}},
        BadText{{"size_text"}, {{"size", "1"}}},
        BadText{{"no_outcome"}, {{"outcome", nullptr}}},
        BadText{{"unknown_outcome"}, {{"outcome", "skipped"}}},
        BadText{{"failed_with_pages"}, {{"outcome", "failed"}}},
        BadText{{"no_text_with_pages"}, {{"outcome", "no_text"}}},
        BadText{{"no_pages"}, {{"pages", nullptr}}},
        BadText{{"pages_text"}, {{"pages", "other words"}}},
        BadText{{"page_number"}, {{"pages", Json::array({"words", 7})}}},
        BadText{{"page_too_long"}, {{"pages", Json::array({std::string(max_page_text_bytes + 1, 'w')})}}},
        BadText{{"piece_too_long"},
                {{"pages", Json(std::vector<std::string>(max_piece_text_bytes / (60 * 1024) + 1,
                                                         std::string(60 * 1024, 'w')))}}},
        BadText{{"no_first_page"}, {{"first_page", nullptr}}},
        BadText{{"first_page_negative"}, {{"first_page", -1}}},
        BadText{{"first_page_real"}, {{"first_page", 0.0}}},
        BadText{{"first_page_past_the_limit"}, {{"first_page", max_file_pages + 1}}},
        BadText{{"piece_never_begun"}, {{"first_page", 1}}},
        BadText{{"no_last"}, {{"last", nullptr}}},
        BadText{{"last_number"}, {{"last", 1}}},
        BadText{{"unknown_member"}, {{"words", 3}}}),
    testing::case_name);

// An empty page list is refused as well: a mark may not carry the member at all, whatever it
// holds.
TEST_F(TextRoutes, MarksTakeNothingButTheFile)
{
    make_library();
    Json mark = named("books/b.pdf", "failed");
    mark["pages"] = Json::array();
    EXPECT_EQ(post_status(mark.dump()), 400);
    EXPECT_EQ(status()["failed"], Json::array());
}

TEST_F(TextRoutes, TheBoundsThemselvesAreTaken)
{
    make_library();
    // The Hebrew letter takes two bytes in UTF-8, so the page is exactly max_page_text_bytes long.
    // The bound counts bytes, not letters, and a page that ends on it with a whole letter is
    // taken.
    const std::string page = std::string(max_page_text_bytes - 2, 'w') + "\u05E9";
    EXPECT_EQ(saved(piece("books/a.pdf", 0, {page, " lastword"}, true)), "saved");
    EXPECT_EQ(search("lastword")["matches"].size(), 1u);
}

// A run of `count` pages of `bytes` bytes each, one piece.
struct Run {
    size_t count;
    size_t bytes;
};

struct TextBound : testing::Named {
    // Size of the PDF file, from which the bound on its text is worked out; see file_text_cap
    // below.
    size_t file_bytes;
    int64_t known_pages;  // saved with the details first; 0: the page could not tell
    std::vector<Run> pieces;  // sent in turn, the last one marked last
    std::vector<std::string> answers;  // "pending", "saved" or "refused", one a piece
};

class TextBounds : public TextRoutes, public ::testing::WithParamInterface<TextBound> {};

// Saves the details first, since they tell the server how many pages the file has, then sends the
// pieces in turn and checks each answer.
TEST_P(TextBounds, HoldAFileToItsPagesAndItsShareOfText)
{
    const TextBound& c = GetParam();
    make_files({{"books/a.pdf", std::string(c.file_bytes, 'a')}});
    set_roots({"books"});
    scan();
    // The details body shares path, size and modified with a text body but has no outcome. Its
    // "pages" is a number, not a list of texts.
    Json details = named("books/a.pdf", "");
    details.erase("outcome");
    details.update(Json{{"pages", c.known_pages}, {"title", ""}, {"author", ""}, {"cover", nullptr}});
    ASSERT_EQ(post_json("/save_file_details", details), Json({{"status", "saved"}}));

    // First page of the next piece. It moves on by each piece's count: runs of 2 and 1 pages are
    // sent at 0 and 2.
    int64_t first = 0;
    for (size_t k = 0; k < c.pieces.size(); ++k) {
        const std::vector<std::string> pages(c.pieces[k].count, std::string(c.pieces[k].bytes, 'w'));
        const std::string body = piece("books/a.pdf", first, pages, k + 1 == c.pieces.size()).dump();
        auto result = client().Post("/save_file_text", body, "application/json");
        ASSERT_TRUE(result);
        // Only status 400 counts as a refusal. Any other answer must be JSON, and its status is
        // compared as it is.
        const std::string answer = result->status == 400 ? "refused" : Json::parse(result->body).value("status", "");
        EXPECT_EQ(answer, c.answers[k]) << "piece " << k;
        first += static_cast<int64_t>(c.pieces[k].count);
    }
    // A file refused on the way is still unread.
    const bool read = c.answers.back() == "saved";
    // The library holds a single file, so its position is 0.
    EXPECT_EQ(status()["read"], read ? Json::array({0}) : Json::array());
}

constexpr size_t full_page = max_page_text_bytes;
// With the bounds the cases below rest on, a page holds 64 KiB and a full piece 8 such pages, or
// 512 KiB.
constexpr size_t full_piece = max_piece_text_bytes / max_page_text_bytes;  // pages of a full piece

// A file of one byte gets the floor of 1 MiB, which two full pieces fill exactly; one more byte is
// refused. A file of 200 KiB gets 1600 KiB: three full pieces make 1536 KiB and one full page the
// remaining 64. The last case's final page is also a byte over the page bound.
INSTANTIATE_TEST_SUITE_P(
    Library, TextBounds,
    ::testing::Values(
        TextBound{{"the_known_pages"}, 1, 3, {{2, 10}, {1, 10}}, {"pending", "saved"}},
        TextBound{{"a_page_past_the_known_ones"}, 1, 2, {{3, 10}}, {"refused"}},
        TextBound{{"a_later_piece_past_the_known_pages"}, 1, 3, {{2, 10}, {2, 10}}, {"pending", "refused"}},
        TextBound{{"pages_not_told_bind_nothing"}, 1, 0, {{50, 10}}, {"saved"}},
        TextBound{{"a_small_file_up_to_the_floor"}, 1, 0, {{full_piece, full_page}, {full_piece, full_page}},
                  {"pending", "saved"}},
        TextBound{{"a_small_file_a_byte_past_the_floor"},
                  1,
                  0,
                  {{full_piece, full_page}, {full_piece, full_page}, {1, 1}},
                  {"pending", "pending", "refused"}},
        TextBound{{"a_larger_file_up_to_eight_times_its_size"},
                  200 * 1024,
                  0,
                  {{full_piece, full_page}, {full_piece, full_page}, {full_piece, full_page}, {1, full_page}},
                  {"pending", "pending", "pending", "saved"}},
        TextBound{{"a_larger_file_a_byte_past_eight_times_its_size"},
                  200 * 1024,
                  0,
                  {{full_piece, full_page}, {full_piece, full_page}, {full_piece, full_page}, {1, full_page + 1}},
                  {"pending", "pending", "pending", "refused"}}),
    testing::case_name);

// 128 KiB is where eight times the size just meets the floor of 1 MiB, and 8 MiB where it meets
// the ceiling of 64 MiB. The largest int64_t must give the ceiling too, though eight times it
// would overflow.
TEST(FileTextCap, IsEightTimesTheFileBetweenItsFloorAndItsCeiling)
{
    EXPECT_EQ(file_text_cap(0), 1u << 20);
    EXPECT_EQ(file_text_cap(128 * 1024), 1u << 20);
    EXPECT_EQ(file_text_cap(200 * 1024), 1600u * 1024);
    EXPECT_EQ(file_text_cap(8 << 20), 64u << 20);
    EXPECT_EQ(file_text_cap(std::numeric_limits<int64_t>::max()), 64u << 20);
}

TEST_F(TextRoutes, BadSearchesAreRefused)
{
    make_library();
    // The bytes FF and FE never occur in valid UTF-8, and %20 puts a space before the number.
    // 9223372036854775808 is one more than an int64_t can hold.
    for (const std::string& query :
         std::vector<std::string>{"q=a&limit=0", "q=a&limit=101", "q=a&limit=x", "q=a&limit=-1", "q=%FF%FE",
                                  "q=" + std::string(max_query_bytes + 1, 'a'), "q=a&after=-1", "q=a&after=x",
                                  "q=a&after=1.5", "q=a&after=%201", "q=a&after=9223372036854775808",
                                  "q=a&after=" + std::string(400, '9')}) {
        auto result = search_result(query);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << query;
    }
    // The largest values allowed are still taken: a limit of 100 and the highest int64_t as a
    // position.
    EXPECT_EQ(search_result("q=a&limit=100")->status, 200);
    EXPECT_EQ(search_result("q=a&after=9223372036854775807")->status, 200);
}

// Thirty pages that hold "lantern", in a.pdf.
class LanternRoutes : public TextRoutes {
protected:
    // All pages go in as one piece of one file, so their order in the index is their page order,
    // which the tests below rely on.
    void save_lanterns()
    {
        make_library();
        std::vector<std::string> pages;
        for (int k = 1; k <= 30; ++k) {
            pages.push_back("lantern on page " + std::to_string(k));
        }
        ASSERT_EQ(saved(piece("books/a.pdf", 0, pages, true)), "saved");
    }
};

// The program's search budget is none at all: every search runs out of time.
class NoSearchTime : public LanternRoutes {
protected:
    // Set in the constructor, so the budget is in place before the test body sends its first
    // search.
    NoSearchTime() { program().search_budget = {0ms, 0ms, 0ms}; }
};

// Even without time the answer must be well formed: it says it ran out, and gives a position from
// which a later search can go on.
TEST_F(NoSearchTime, ASearchOutOfTimeSaysSoAndWhereItStopped)
{
    save_lanterns();
    const Json answer = search("lantern");
    EXPECT_EQ(answer["timed_out"], true);
    EXPECT_EQ(answer["unranked"], true);
    ASSERT_TRUE(answer["after"].is_string()) << answer.dump();
    const std::string after = answer["after"];
    // The position comes as a string of digits, which can go into the next query unchanged.
    EXPECT_TRUE(!after.empty() && after.find_first_not_of("0123456789") == std::string::npos) << after;
    // At most the page that ranking scored before it stopped.
    EXPECT_LE(answer["matches"].size(), 1u);
    // Going on, with no time either, stops where it began or later.
    const Json again = get_json("/search_text?q=lantern&after=" + after);
    EXPECT_EQ(again["timed_out"], true);
    // An equal position is allowed, since a search without time may get no further; going back
    // would repeat pages.
    EXPECT_GE(std::stoll(again["after"].get<std::string>()), std::stoll(after));
}

// With "after" given, the pages come in index order instead of by rank, so the answer is unranked
// although time did not run out. The limit ended this search, not the clock, so it has no "after"
// of its own.
TEST_F(LanternRoutes, ASearchGoesOnAfterAPositionInTheIndexsOrder)
{
    save_lanterns();
    const Json answer = get_json("/search_text?q=lantern&limit=5&after=0");
    EXPECT_EQ(answer["timed_out"], false);
    EXPECT_EQ(answer["unranked"], true);
    EXPECT_FALSE(answer.contains("after"));
    std::vector<int> pages;
    for (const Json& match : answer["matches"]) {
        pages.push_back(match["page"]);
    }
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3, 4, 5}));
    // No page lies past the highest position, so the answer is an empty list and not an error.
    EXPECT_EQ(get_json("/search_text?q=lantern&after=9223372036854775807")["matches"], Json::array());
}

// A search that gives some of the pages counts them all and says where to go on; going
// on says where to go on next until the last page, and counts nothing itself.
TEST_F(LanternRoutes, ASearchCountsItsPagesAndSaysWhereToGoOn)
{
    save_lanterns();
    const Json first = get_json("/search_text?q=lantern&limit=5");
    EXPECT_EQ(first["total"], 30);
    EXPECT_EQ(first["total_exact"], true);
    // The first answer is ranked, and its five pages may lie anywhere in the index. Going on
    // therefore starts at 0, the beginning of index order, and can meet those pages again.
    ASSERT_EQ(first["next"], "0") << first.dump();
    const Json more = get_json("/search_text?q=lantern&limit=25&after=0");
    EXPECT_EQ(more["matches"].size(), 25u);
    EXPECT_FALSE(more.contains("total"));
    ASSERT_TRUE(more["next"].is_string()) << more.dump();
    // The 25 pages before leave 5 of the 30. The limit is not reached, so there is no next
    // position.
    const Json last = get_json("/search_text?q=lantern&limit=25&after=" + more["next"].get<std::string>());
    EXPECT_EQ(last["matches"].size(), 5u);
    EXPECT_FALSE(last.contains("next")) << last.dump();
    // A first search whose limit covers all 30 pages has nothing to go on to either.
    EXPECT_FALSE(get_json("/search_text?q=lantern&limit=30").contains("next"));
}

// Shows both sides of the scan: before it the server judges by the recorded size and time, after
// it the old text is gone and the new one is taken.
TEST_F(TextRoutes, AChangedFilesTextGoesAtTheNextScanAndItIsReadAgain)
{
    make_library();
    ASSERT_EQ(saved(piece("books/a.pdf", 0, {"before the change"}, true)), "saved");
    temp.write("books/a.pdf", "changed");
    set_modified(temp / "books/a.pdf", a_moment + 1min);
    // Until the scan the old details stand: the new file is refused.
    Json changed = piece("books/a.pdf", 0, {"after the change"}, true);
    // "changed" is 7 bytes long, and the minute added to the file's time is 60,000 ms. Both must
    // match the disk for the save after the scan to succeed.
    changed["size"] = 7;
    changed["modified"] = a_moment_ms + 60'000;
    EXPECT_EQ(post_status(changed.dump()), 400);

    scan();
    EXPECT_EQ(status()["read"], Json::array());
    EXPECT_EQ(search("before")["matches"], Json::array());
    // Counts the rows in the database itself, since a search could hide pages that are still
    // stored.
    EXPECT_EQ(rows("page_texts"), 0);
    // The very body refused before the scan is now taken, so only the recorded details decided.
    EXPECT_EQ(saved(changed), "saved");
    EXPECT_EQ(search("change")["matches"].size(), 1u);
    EXPECT_EQ(search("after")["matches"][0]["path"], path_of("books/a.pdf"));
}

// g.pdf stays on disk; only its root is taken from the settings. Both texts hold "words", so a
// leftover page would come up as a second match.
TEST_F(TextRoutes, AFileOutsideTheRootsLeavesTheIndexAtTheNextScan)
{
    make_files({{"gone/g.pdf", "g"}, {"kept/k.pdf", "k"}});
    set_roots({"gone", "kept"});
    scan();
    ASSERT_EQ(saved(piece("gone/g.pdf", 0, {"vanishing words"}, true)), "saved");
    ASSERT_EQ(saved(piece("kept/k.pdf", 0, {"staying words"}, true)), "saved");
    set_roots({"kept"});
    scan();
    EXPECT_EQ(rows("text_files"), 1);
    EXPECT_EQ(rows("page_texts"), 1);
    const Json found = search("words")["matches"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["path"], path_of("kept/k.pdf"));
    {
        // Nothing of the text is left to find in the index either.
        db::Database database = db::Database::open(where.cache_file);
        // MATCH asks the full-text index itself, where words could outlive the rows counted above.
        db::Statement match = database.prepare("SELECT count(*) FROM page_texts WHERE page_texts MATCH 'vanishing'");
        // count(*) gives one row even when nothing matches, so a row is expected here and the zero
        // is read from its column.
        ASSERT_EQ(match.step(), db::Step::Row);
        EXPECT_EQ(match.column_integer(0), 0);
    }
}

}  // namespace
}  // namespace qm::library
