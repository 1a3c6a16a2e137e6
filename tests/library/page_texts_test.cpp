// The store of the files' texts on its own: which pages each query finds in a small
// corpus of Hebrew and Latin pages, the excerpts, and a file's text coming in pieces.

#include "library/page_texts.h"
#include "tests/library/outside_roots_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>
#include <set>

namespace qm::library {
namespace {

using Found = std::set<std::pair<std::string, uint32_t>>;
using namespace std::chrono_literals;

// Time enough for every part of a search, on any machine.
const SearchBudget ample{30s, 30s, 30s, 30s};

// A page's place in the list is its page number, since save_corpus hands each file over whole with
// its first page as 0.
struct CorpusFile {
    std::string path;
    std::vector<std::string> pages;
};

// Pointed and cantillated Hebrew, prefixes written onto words, final letters, and Latin
// with accents and capitals.
const CorpusFile corpus[] = {
    {"/books/hebrew.pdf",
     {"\u05D5\u05B0\u05D4\u05B7\u05E1\u05B5\u05BC\u05E4\u05B6\u05E8 \u05D4\u05B8\u05D9\u05B8\u05D4 "
      "\u05E2\u05B7\u05DC \u05D4\u05B7\u05E9\u05BB\u05BC\u05DC\u05B0\u05D7\u05B8\u05DF",  // וְהַסֵּפֶר הָיָה עַל הַשֻּׁלְחָן
      "\u05E9\u05D1\u05E1\u05E4\u05E8 \u05D4\u05D6\u05D4 \u05D9\u05E9 \u05DE\u05DC\u05DA "
      "\u05D2\u05D3\u05D5\u05DC",  // שבספר הזה יש מלך גדול
      "\u05D1\u05BC\u05B0\u05E8\u05B5\u05D0\u05E9\u05B4\u05C1\u0591\u05D9\u05EA "
      "\u05D1\u05BC\u05B8\u05E8\u05B8\u0596\u05D0 \u05D0\u05B1\u05DC\u05B9\u05D4\u05B4\u05D9\u05DD"}},  // בְּרֵאשִׁ֑ית בָּרָ֖א אֱלֹהִים
    {"/books/latin.pdf",
     {"The Caf\u00E9 at the corner of the street",
      "NA\u00CFVE resume R\u00C9SUM\u00C9",
      "The quick brown fox jumps over the lazy dog"}},
    {"/books/mixed.pdf",
     {"\u05E1\u05E4\u05E8 \u05DC\u05D9\u05DE\u05D5\u05D3 English Book",  // ספר לימוד
      "\u05DE\u05DC\u05DB\u05D9\u05DD \u05D5\u05DE\u05DC\u05DB\u05D5\u05EA"}},  // מלכים ומלכות
};

// These must stay above query_cases. That table copies them while it is being built, and objects
// at file scope in one source file are built in the order they are written.
const std::string hebrew = "/books/hebrew.pdf";
const std::string latin = "/books/latin.pdf";
const std::string mixed = "/books/mixed.pdf";

struct QueryCase {
    const char* name;
    const char* query;
    Found found;  // exactly these pages

    // GoogleTest finds this by argument lookup and prints the case's name in its messages, where
    // it would otherwise dump the raw bytes of the struct.
    friend void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }
};

// Prefix letters come off the page's word, not off the query. The first query finds its bare form
// on page 0 of mixed.pdf and its forms with two letters before it on pages 0 and 1 of hebrew.pdf.
// With the article written in the query, page 0 of hebrew.pdf remains, where one letter is left to
// take off, while the bare word of mixed.pdf no longer matches.
const QueryCase query_cases[] = {
    {"WordAloneAndWithPrefixes", "\u05E1\u05E4\u05E8", {{hebrew, 0}, {hebrew, 1}, {mixed, 0}}},  // ספר
    {"WordWithTheArticleNotWithoutIt", "\u05D4\u05E1\u05E4\u05E8", {{hebrew, 0}}},                // הספר
    {"PrefixOfThePrefixedForm", "\u05D1\u05E1\u05E4\u05E8", {{hebrew, 1}}},                       // בספר
    {"WrittenWithPrefixesAsTheyAre", "\u05D5\u05D4\u05E1\u05E4\u05E8", {{hebrew, 0}}},            // והספר
    {"PointsIgnoredInTheText", "\u05D4\u05E9\u05DC\u05D7\u05DF", {{hebrew, 0}}},                  // השלחן
    {"PointsIgnoredInTheQuery", "\u05D4\u05B7\u05E9\u05BB\u05BC\u05DC\u05B0\u05D7\u05B8\u05DF", {{hebrew, 0}}},
    {"CantillationIgnored", "\u05D1\u05E8\u05D0\u05E9\u05D9\u05EA", {{hebrew, 2}}},  // בראשית
    {"FinalLetterInTheQuery", "\u05DE\u05DC\u05DA", {{hebrew, 1}}},                   // מלך
    {"OrdinaryLetterForAFinalOne", "\u05DE\u05DC\u05DB", {{hebrew, 1}}},              // מלכ
    {"FinalMemInTheText", "\u05D0\u05DC\u05D4\u05D9\u05DE", {{hebrew, 2}}},           // אלהימ
    {"ConjunctionTakenAway", "\u05DE\u05DC\u05DB\u05D5\u05EA", {{mixed, 1}}},          // מלכות
    {"AWholeWordOnly", "\u05DE\u05DC", {}},                                            // מל
    {"NoPluralForTheSingular", "\u05E1\u05E4\u05E8\u05D9\u05DD", {}},                  // ספרים
    {"AccentIgnoredInTheQuery", "caf\u00E9", {{latin, 0}}},
    {"AccentIgnoredInTheText", "cafe", {{latin, 0}}},
    {"CaseIgnored", "CAFE", {{latin, 0}}},
    {"CapitalsAndAccents", "na\u00EFve r\u00E9sum\u00E9", {{latin, 1}}},
    {"EveryWordMustBeThere", "quick dog", {{latin, 2}}},
    {"OneWordMissing", "quick cafe", {}},
    {"Phrase", "\"brown fox\"", {{latin, 2}}},
    {"PhraseInTheWrongOrder", "\"fox brown\"", {}},
    {"PhraseWithAPrefixedWord", "\"\u05D4\u05E1\u05E4\u05E8 \u05D4\u05D9\u05D4\"", {{hebrew, 0}}},  // "הספר היה"
    {"PhraseOfWordsApart", "\"\u05E1\u05E4\u05E8 \u05E2\u05DC\"", {}},                            // "ספר על"
    {"HebrewAndLatinTogether", "english \u05E1\u05E4\u05E8", {{mixed, 0}}},
    {"CommonWordOnManyPages", "the", {{latin, 0}, {latin, 2}}},
    {"NoMatch", "zebra", {}},
    {"NoWordAtAll", " \" ,.; ", {}},
};

// Each test gets a fixture of its own, and so an empty database in a new temporary folder: no text
// saved by one test can be found by another.
class PageTextsTest : public ::testing::Test {
protected:
    PageTextsTest() : shared(file, layout()), texts(shared) {}

    // The steps are listed oldest first. The tests that build an older database open it with just
    // the first one or two of them, so a new step belongs at the end. The array is static so that
    // it outlives this call, whatever the returned layout keeps of it.
    static db::FileLayout layout()
    {
        static constexpr db::SchemaStep steps[] = {page_texts_step, text_bytes_step, text_version_step};
        return {steps, {{{"text_files", "page_texts"}, db::Keep::WholeOrNothing}}, "page_texts"};
    }

    // Calls that leave the detail out all speak of the same version of a file, size 100 and
    // modified 5. A test that wants a changed file passes another detail, since a next piece is
    // taken only when its detail agrees with the pieces before it.
    PieceTaken take(const std::string& path, uint32_t first, std::vector<std::string> pages, bool last,
                    FileDetail detail = {100, 5})
    {
        return texts.take(TextPiece{path, detail, first, std::move(pages), last});
    }

    // An ASSERT that fails leaves this helper and not the test that called it, so the test goes on
    // and its own checks then fail too.
    void save_corpus()
    {
        for (const CorpusFile& file : corpus) {
            ASSERT_EQ(take(file.path, 0, file.pages, true), PieceTaken::Saved);
        }
    }

    // Collects the matches into a set, so neither their order nor a page given twice shows here;
    // tests about ranking read the matches themselves. The limit of 100 is well above the number
    // of pages that the tests using this helper expect.
    Found found(PageTexts& store, std::string_view query)
    {
        Found pages;
        for (const TextMatch& match : store.search(parse_text_query(query), 100, ample).matches) {
            pages.emplace(match.path, match.page);
        }
        return pages;
    }
    Found found(std::string_view query) { return found(texts, query); }

    // Holds what for_each lists, which leaves out files still being read and files whose text an
    // older version saved. The path is copied into a string of its own, so the map does not depend
    // on the view lasting after the callback.
    std::map<std::string, TextOutcome> outcomes()
    {
        std::map<std::string, TextOutcome> all;
        texts.for_each([&](std::string_view path, const FileDetail&, TextOutcome outcome) { all[std::string(path)] = outcome; });
        return all;
    }

    // The order of these four matters, as members are built from the top down and destroyed from
    // the bottom up: the folder must be there before the database file in it, and the store must
    // go before the shared file it works on.
    testing::TempDir temp;
    const std::filesystem::path file = temp / "quillmere.db";
    db::SharedFile shared;
    PageTexts texts;
};

// Adds nothing of its own: it joins the fixture with the parameter, so that each row of
// query_cases runs as a separate test with a fresh database.
class Queries : public PageTextsTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(Queries, FindExactlyTheirPages)
{
    save_corpus();
    // The sets must be equal, so a page too many fails the case just as a missing one does. The
    // query is printed because the case's name alone does not show it.
    EXPECT_EQ(found(GetParam().query), GetParam().found) << GetParam().query;
}

// The name of a case becomes part of the test's name, so names in the table must be unique and
// made of letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Corpus, Queries, ::testing::ValuesIn(query_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageTextsTest, ExcerptsMarkTheWordsAsTheyAreWritten)
{
    save_corpus();
    // ספר, found in וְהַסֵּפֶר with its points and its prefixes.
    auto result = texts.search(parse_text_query("\u05E1\u05E4\u05E8 \u05E9\u05DC\u05D7\u05DF"), 10, ample);
    ASSERT_EQ(result.matches.size(), 1u);
    // An excerpt is a list of runs in which plain text and found words take turns, beginning and
    // ending with plain text: the words are at the odd places. Here the first word begins the page
    // and the second ends it, so the outer runs are empty strings but still present.
    EXPECT_EQ(result.matches[0].excerpt,
              (std::vector<std::string>{"", "\u05D5\u05B0\u05D4\u05B7\u05E1\u05B5\u05BC\u05E4\u05B6\u05E8",
                                        " \u05D4\u05B8\u05D9\u05B8\u05D4 \u05E2\u05B7\u05DC ",
                                        "\u05D4\u05B7\u05E9\u05BB\u05BC\u05DC\u05B0\u05D7\u05B8\u05DF", ""}));

    result = texts.search(parse_text_query("resume"), 10, ample);
    ASSERT_EQ(result.matches.size(), 1u);
    // One query word is marked twice, at places 1 and 3, each time in the page's own spelling,
    // with its capitals and accents as they stand there.
    EXPECT_EQ(result.matches[0].excerpt,
              (std::vector<std::string>{"NA\u00CFVE ", "resume", " ", "R\u00C9SUM\u00C9", ""}));
}

TEST_F(PageTextsTest, ALongPageGivesAnExcerptAroundItsBestPlaceWithWhiteSpaceCollapsed)
{
    // The filler is 200 times 15 bytes before the two words and 200 times 12 after them, 3000 and
    // 2400 bytes, so an excerpt of at most 260 must be cut on both sides.
    std::string page;
    for (int k = 0; k < 200; ++k) {
        page += "filler\n\n words ";
    }
    page += "alpha   beta";
    for (int k = 0; k < 200; ++k) {
        page += " more filler";
    }
    ASSERT_EQ(take("/long.pdf", 0, {page}, true), PieceTaken::Saved);
    // The words are asked for in the opposite order to the page's. The runs checked below still
    // follow the page, alpha before beta.
    const auto result = texts.search(parse_text_query("beta alpha"), 10, ample);
    ASSERT_EQ(result.matches.size(), 1u);
    const auto& excerpt = result.matches[0].excerpt;
    ASSERT_EQ(excerpt.size(), 5u);
    EXPECT_TRUE(excerpt[0].starts_with("\u2026")) << excerpt[0];
    EXPECT_TRUE(excerpt[0].ends_with("filler words ")) << excerpt[0];
    EXPECT_EQ(excerpt[1], "alpha");
    EXPECT_EQ(excerpt[2], " ");
    EXPECT_EQ(excerpt[3], "beta");
    // Cut after a whole word.
    EXPECT_TRUE(excerpt[4].ends_with(" more\u2026") || excerpt[4].ends_with(" filler\u2026")) << excerpt[4];
    // The bound is in bytes, not letters, and takes in the marks of the cuts: each ellipsis is
    // three bytes in UTF-8.
    size_t bytes = 0;
    for (const auto& run : excerpt) {
        bytes += run.size();
    }
    EXPECT_LE(bytes, 260u);
}

TEST_F(PageTextsTest, RankingPutsThePageThatHoldsTheWordMostFirst)
{
    // Page 0 holds the word once among ten, page 1 holds nothing else, three times over. The order
    // of the pages would give page 0 first, so page 1 in front can come only from ranking.
    ASSERT_EQ(take("/a.pdf", 0, {"lantern once among many other words of the page here", "lantern lantern lantern"}, true),
              PieceTaken::Saved);
    const auto result = texts.search(parse_text_query("lantern"), 10, ample);
    ASSERT_EQ(result.matches.size(), 2u);
    EXPECT_EQ(result.matches[0].page, 1u);
    EXPECT_FALSE(result.unranked);
}

// A word on more pages than are ranked: the best of the first pages found, and said so.
TEST_F(PageTextsTest, AWordOnMorePagesThanAreRankedGivesTheBestOfTheFirst)
{
    struct Case {
        const char* name;
        size_t pages;
        bool unranked;
    };
    // Both rounds have one page with the word twice, in the middle, and one with it three times,
    // at the end. With ranked_pages pages the last is still ranked and wins. With one more, the
    // last has the index ranked_pages, just past those that are ranked, so the middle page wins.
    for (const Case& c : {Case{"AsManyAsAreRanked", ranked_pages, false}, Case{"OneMore", ranked_pages + 1, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pages(c.pages, "lantern among other words of the page");
        pages[ranked_pages / 2] = "lantern lantern";
        // Past the pages that are ranked when there are more.
        pages.back() = "lantern lantern lantern";
        // The second round uses the same path, and its piece begins at page 0, so it replaces the
        // pages of the first round and does not add to them.
        ASSERT_EQ(take("/many.pdf", 0, pages, true), PieceTaken::Saved);
        const auto result = texts.search(parse_text_query("lantern"), 10, ample);
        ASSERT_EQ(result.matches.size(), 10u);
        EXPECT_EQ(result.matches[0].page, c.unranked ? ranked_pages / 2 : c.pages - 1);
        EXPECT_EQ(result.unranked, c.unranked);
    }
}

TEST_F(PageTextsTest, AFileInPiecesIsThereOnlyOnceItsLastPieceCame)
{
    EXPECT_EQ(take("/p.pdf", 0, {"first page"}, false), PieceTaken::Pending);
    EXPECT_EQ(take("/p.pdf", 1, {"second page", "third page"}, false), PieceTaken::Pending);
    // The third page is already in the store's hands, yet neither the search nor the list of files
    // may show anything of a file before its last piece.
    EXPECT_EQ(found("third"), Found{});
    EXPECT_TRUE(outcomes().empty());
    // Out of order, another version of the file, or past the end: refused, nothing changed.
    EXPECT_EQ(take("/p.pdf", 2, {"again"}, true), PieceTaken::OutOfOrder);
    EXPECT_EQ(take("/p.pdf", 3, {"other"}, true, FileDetail{101, 5}), PieceTaken::OutOfOrder);
    EXPECT_EQ(take("/q.pdf", 1, {"never begun"}, true), PieceTaken::OutOfOrder);
    // Three pages were taken, 0 to 2, so the next piece must begin at 3. That this one is saved
    // shows that the refused pieces left the file as it was.
    EXPECT_EQ(take("/p.pdf", 3, {"fourth page"}, true), PieceTaken::Saved);
    EXPECT_EQ(found("page"), (Found{{"/p.pdf", 0}, {"/p.pdf", 1}, {"/p.pdf", 2}, {"/p.pdf", 3}}));
    EXPECT_EQ(outcomes(), (std::map<std::string, TextOutcome>{{"/p.pdf", TextOutcome::Read}}));
    // The file was committed and its pieces let go of: a next piece must begin anew.
    EXPECT_EQ(take("/p.pdf", 4, {"fifth"}, true), PieceTaken::OutOfOrder);
}

TEST_F(PageTextsTest, AFirstPieceBeginsTheFileAnew)
{
    EXPECT_EQ(take("/p.pdf", 0, {"stale words"}, false), PieceTaken::Pending);
    EXPECT_EQ(take("/p.pdf", 0, {"fresh words"}, true), PieceTaken::Saved);
    EXPECT_EQ(found("stale"), Found{});
    EXPECT_EQ(found("fresh"), (Found{{"/p.pdf", 0}}));
}

TEST_F(PageTextsTest, AReadingCutByARestartIsNotFoundYetAndGoesOnWhereItStopped)
{
    ASSERT_EQ(take("/done.pdf", 0, {"kept words"}, true), PieceTaken::Saved);
    ASSERT_EQ(take("/cut.pdf", 0, {"first words"}, false), PieceTaken::Pending);
    // A second opening of the same database file, with a new store on it, stands for the restart:
    // what this store knows of the cut file can come only from the database.
    db::SharedFile restarted(file, layout());
    PageTexts again(restarted);
    EXPECT_EQ(found(again, "words"), (Found{{"/done.pdf", 0}}));
    // One page was taken before the cut, so the file goes on at page 1. A piece that begins at 2
    // would leave a gap and is refused, after which the right one is still welcome.
    EXPECT_EQ(again.take(TextPiece{"/cut.pdf", {100, 5}, 2, {"skipped"}, true}), PieceTaken::OutOfOrder);
    EXPECT_EQ(again.take(TextPiece{"/cut.pdf", {100, 5}, 1, {"more words"}, true}), PieceTaken::Saved);
    EXPECT_EQ(found(again, "words"), (Found{{"/done.pdf", 0}, {"/cut.pdf", 0}, {"/cut.pdf", 1}}));
}

TEST_F(PageTextsTest, ManyFilesMayBeReadAtOnce)
{
    constexpr int files = 6;
    for (int k = 0; k < files; ++k) {
        ASSERT_EQ(take("/f" + std::to_string(k) + ".pdf", 0, {"begun"}, false), PieceTaken::Pending);
    }
    Found all;
    // The files are ended in the reverse of the order they were begun in, so the store has to keep
    // the place reached for each file, and not just for the latest one.
    for (int k = files - 1; k >= 0; --k) {
        const std::string path = "/f" + std::to_string(k) + ".pdf";
        EXPECT_EQ(take(path, 1, {"ended"}, true), PieceTaken::Saved) << path;
        all.emplace(path, 1);
    }
    EXPECT_EQ(found("ended"), all);
}

TEST_F(PageTextsTest, APiecePastTheLastPageAFileMayHaveIsRefusedAndKeepsWhatCameBefore)
{
    // Pages without a word cost no row, so the file's room is quick to fill.
    const std::vector<std::string> pages(max_file_pages - 1, "");
    // Fills the pages 0 to max_file_pages - 2 and leaves room for one. Two more are refused
    // together, without the first of them being kept, and then a single page fits as the last, at
    // max_file_pages - 1.
    ASSERT_EQ(take("/big.pdf", 0, pages, false), PieceTaken::Pending);
    EXPECT_EQ(take("/big.pdf", pages.size(), {"one", "two"}, true), PieceTaken::TooLarge);
    EXPECT_EQ(take("/big.pdf", pages.size(), {"end"}, true), PieceTaken::Saved);
    EXPECT_EQ(found("end"), (Found{{"/big.pdf", max_file_pages - 1}}));
}

// The text a file's row holds so far is kept with it, so its bound holds across a
// restart; a file being read in a database from before the count begins it at nothing.
TEST_F(PageTextsTest, TheTextTakenSoFarBindsTheNextPieceAfterARestartToo)
{
    const FileDetail small{100, 5};  // bound by the floor, file_text_cap(100)
    // As many pages of the greatest length as the cap holds. The division has to come out even for
    // the checks below: with bytes left over under the cap, the single x would still fit.
    const std::vector<std::string> full(file_text_cap(small.size) / max_page_text_bytes,
                                        std::string(max_page_text_bytes, 'w'));
    ASSERT_EQ(take("/full.pdf", 0, full, false, small), PieceTaken::Pending);
    EXPECT_EQ(take("/full.pdf", full.size(), {"x"}, true, small), PieceTaken::TooLarge);
    // A new store on the same shared file remembers nothing of the earlier calls, so its refusal
    // rests on the count of bytes kept in the file's row.
    PageTexts again(shared);
    EXPECT_EQ(again.take(TextPiece{"/full.pdf", small, static_cast<uint32_t>(full.size()), {"x"}, true}),
              PieceTaken::TooLarge);
    // A last piece without pages adds no text, so it is taken even with the cap reached, and it
    // ends the file.
    EXPECT_EQ(again.take(TextPiece{"/full.pdf", small, static_cast<uint32_t>(full.size()), {}, true}),
              PieceTaken::Saved);

    const std::filesystem::path older = temp / "older.db";
    {
        // With the first step alone the table has no count of bytes yet. The braces around this
        // block close the database before the full layout opens it again and adds the steps it
        // lacks.
        constexpr db::SchemaStep before_the_count[] = {page_texts_step};
        db::Database database = db::open_file(older, before_the_count).database;
        // The row says one page was taken, which is why the piece below begins at page 1.
        database.run("INSERT INTO text_files (path, size, modified, outcome, pages) VALUES ('/old.pdf', 100, 5, 3, 1)");
    }
    db::SharedFile older_file(older, layout());
    PageTexts upgraded(older_file);
    // A whole floor's worth after the page it had.
    EXPECT_EQ(upgraded.take(TextPiece{"/old.pdf", small, 1, full, true}), PieceTaken::Saved);
    std::vector<TextOutcome> listed;
    upgraded.for_each([&](std::string_view, const FileDetail&, TextOutcome outcome) { listed.push_back(outcome); });
    // Saved, but begun by an older version: to be read again, so not listed.
    EXPECT_EQ(listed, std::vector<TextOutcome>{});
}

// Files of one page each, and the files a query finds, best first.
struct RankCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, its page
    const char* query;
    size_t limit;
    // In order, unlike the set in QueryCase: the test compares the whole list, so a right file in
    // the wrong place fails.
    std::vector<std::string> found;

    friend void PrintTo(const RankCase& c, std::ostream* out) { *out << c.name; }
};

// ספר, והספר, מספר, גדול, הגדול, בית, שבבית.
#define SEFER "\u05E1\u05E4\u05E8"
// These are macros because the compiler joins string literals written side by side into one, which
// lets the table below spell pages and queries out of words; named constants could not be joined
// that way.
#define VEHASEFER "\u05D5\u05D4\u05E1\u05E4\u05E8"
#define MISPAR "\u05DE\u05E1\u05E4\u05E8"
#define GADOL "\u05D2\u05D3\u05D5\u05DC"
#define HAGADOL "\u05D4\u05D2\u05D3\u05D5\u05DC"
#define BAYIT "\u05D1\u05D9\u05EA"
#define SHEBABAYIT "\u05E9\u05D1\u05D1\u05D9\u05EA"

// A form just as the query has it comes before one found by taking letters off, however often the
// latter occurs. Among the latter the usual ranking holds: /twice.pdf, two words out of two, comes
// before /once.pdf, one out of five. With a limit of 1 the exact form leaves no room for the
// other.
const RankCase rank_cases[] = {
    // bm25 alone would put the page of the word three times first.
    {"ExactFormBeforeAPageFullOfPrefixedOnes",
     {{"/cut.pdf", VEHASEFER " " VEHASEFER " " VEHASEFER}, {"/exact.pdf", SEFER " " GADOL " " BAYIT " " HAGADOL " " BAYIT}},
     SEFER, 10, {"/exact.pdf", "/cut.pdf"}},
    {"MemReadAsAPrefixStillFound", {{"/number.pdf", MISPAR " " GADOL}, {"/other.pdf", GADOL}}, SEFER, 10, {"/number.pdf"}},
    {"ExactFormsFillTheLimit", {{"/cut.pdf", MISPAR}, {"/exact.pdf", SEFER}}, SEFER, 1, {"/exact.pdf"}},
    {"PrefixedFormsAfterTheExactOnesRankedAmongThemselves",
     {{"/once.pdf", MISPAR " " GADOL " " GADOL " " GADOL " " GADOL}, {"/exact.pdf", SEFER}, {"/twice.pdf", MISPAR " " MISPAR}},
     SEFER, 10, {"/exact.pdf", "/twice.pdf", "/once.pdf"}},
    {"PhraseCopiedFromThePage", {{"/page.pdf", VEHASEFER " " HAGADOL " " SHEBABAYIT}},
     "\"" VEHASEFER " " HAGADOL " " SHEBABAYIT "\"", 10, {"/page.pdf"}},
    {"PhraseOfBareWordsFindsThemPrefixedAfterTheExactPhrase",
     {{"/cut.pdf", VEHASEFER " " HAGADOL " " SHEBABAYIT}, {"/exact.pdf", SEFER " " GADOL " " BAYIT " " BAYIT " " BAYIT}},
     "\"" SEFER " " GADOL " " BAYIT "\"", 10, {"/exact.pdf", "/cut.pdf"}},
    // One word of the phrase prefixed is enough to rank it after.
    {"PhraseWithOneWordPrefixed", {{"/cut.pdf", SEFER " " HAGADOL}, {"/exact.pdf", BAYIT " " BAYIT " " SEFER " " GADOL}},
     "\"" SEFER " " GADOL "\"", 10, {"/exact.pdf", "/cut.pdf"}},
    {"LatinWordsHaveOneForm", {{"/a.pdf", "lamp"}, {"/b.pdf", "lamp lamp lamp"}}, "lamp", 10, {"/b.pdf", "/a.pdf"}},
};

#undef SEFER
#undef VEHASEFER
#undef MISPAR
#undef GADOL
#undef HAGADOL
#undef BAYIT
#undef SHEBABAYIT

class Ranks : public PageTextsTest, public ::testing::WithParamInterface<RankCase> {};

TEST_P(Ranks, PutExactFormsBeforeFormsFoundByTakingPrefixLettersOff)
{
    // Files are saved in the order of the table. Several rows expect the opposite order, such as
    // /exact.pdf before /cut.pdf, so the order they were saved in cannot pass for a ranking.
    for (const auto& [path, page] : GetParam().files) {
        ASSERT_EQ(take(path, 0, {page}, true), PieceTaken::Saved);
    }
    std::vector<std::string> paths;
    for (const TextMatch& match : texts.search(parse_text_query(GetParam().query), GetParam().limit, ample).matches) {
        paths.push_back(match.path);
    }
    EXPECT_EQ(paths, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Forms, Ranks, ::testing::ValuesIn(rank_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageTextsTest, TextOfAnOlderVersionIsSearchedUntilTheFileIsReadAgain)
{
    const std::filesystem::path older = temp / "older.db";
    {
        constexpr db::SchemaStep before_the_version[] = {page_texts_step, text_bytes_step};
        db::Database database = db::open_file(older, before_the_version).database;
        // The ids are written out because the rowid of the page inserted below has to lead back to
        // file 1 and page 0, as the search further down expects. The 13 bytes are the length of
        // its text, 'ancient words'.
        database.run("INSERT INTO text_files (id, path, size, modified, outcome, pages, bytes) VALUES "
                     "(1, '/old.pdf', 100, 5, 0, 1, 13), (2, '/scan.pdf', 100, 5, 1, 1, 0)");
        database.run("INSERT INTO page_texts (rowid, text) VALUES (1048576, 'ancient words')");
    }
    db::SharedFile older_file(older, layout());
    PageTexts upgraded(older_file);
    // The fixture's outcomes() looks at its own store, so this does the same for the upgraded one.
    // It asks anew at each call, and is used before and after the files are read again.
    auto listed = [&] {
        std::map<std::string, TextOutcome> all;
        upgraded.for_each([&](std::string_view path, const FileDetail&, TextOutcome outcome) { all[std::string(path)] = outcome; });
        return all;
    };
    // Neither file is listed, so whoever goes by the list sees both as still to be read, while the
    // old text goes on being found until the new text takes its place.
    EXPECT_EQ(listed(), (std::map<std::string, TextOutcome>{}));
    EXPECT_EQ(found(upgraded, "ancient"), (Found{{"/old.pdf", 0}}));

    // Size and modified time are the same as in the old row: the file itself did not change, and a
    // reading by the present version is enough to have it listed. A mark does the same for the
    // file without text.
    ASSERT_EQ(upgraded.take(TextPiece{"/old.pdf", {100, 5}, 0, {"modern words"}, true}), PieceTaken::Saved);
    upgraded.mark("/scan.pdf", {100, 5}, TextOutcome::NoText);
    EXPECT_EQ(listed(), (std::map<std::string, TextOutcome>{{"/old.pdf", TextOutcome::Read}, {"/scan.pdf", TextOutcome::NoText}}));
    EXPECT_EQ(found(upgraded, "ancient"), Found{});
    EXPECT_EQ(found(upgraded, "modern"), (Found{{"/old.pdf", 0}}));
}

TEST_F(PageTextsTest, PagesWithoutAWordMeanNoTextAndMarksReplaceText)
{
    // An empty page, white space alone, and punctuation alone, Latin and Hebrew: none has a word.
    // The piece still counts as Saved, and the outcome listed is NoText rather than Read.
    ASSERT_EQ(take("/scan.pdf", 0, {"", " \n ", "\u2014 . \u05C3"}, true), PieceTaken::Saved);
    ASSERT_EQ(take("/b.pdf", 0, {"readable words"}, true), PieceTaken::Saved);
    // A mark on a file that was read takes its text out of the search, and a mark on a path never
    // seen, as on the next line, adds that file to the list.
    texts.mark("/b.pdf", {100, 5}, TextOutcome::Failed);
    texts.mark("/c.pdf", {7, 8}, TextOutcome::NoText);
    EXPECT_EQ(outcomes(), (std::map<std::string, TextOutcome>{{"/scan.pdf", TextOutcome::NoText},
                                                              {"/b.pdf", TextOutcome::Failed},
                                                              {"/c.pdf", TextOutcome::NoText}}));
    EXPECT_EQ(found("readable"), Found{});
}

TEST_F(PageTextsTest, AChangedFileReadAgainLeavesNoOldText)
{
    ASSERT_EQ(take("/a.pdf", 0, {"old words", "older words"}, true), PieceTaken::Saved);
    // The new version has one page where the old had two, so page 1 has to be removed as well and
    // not just page 0 overwritten; the search for 'older' checks that.
    ASSERT_EQ(take("/a.pdf", 0, {"new words"}, true, FileDetail{200, 9}), PieceTaken::Saved);
    EXPECT_EQ(found("old"), Found{});
    EXPECT_EQ(found("older"), Found{});
    EXPECT_EQ(found("words"), (Found{{"/a.pdf", 0}}));
    texts.for_each([](std::string_view, const FileDetail& detail, TextOutcome) { EXPECT_EQ(detail, (FileDetail{200, 9})); });
}

class TextsOutsideTheRoots : public PageTextsTest, public ::testing::WithParamInterface<testing::OutsideRootsCase> {
protected:
    // Asks SQLite, over a connection of its own, how many pages of the database file are unused.
    // The answer is -1 when no row comes back, so a failed question cannot pass for the 0 that the
    // test expects.
    int64_t free_pages()
    {
        db::Database database = db::Database::open(file);
        db::Statement count = database.prepare("PRAGMA freelist_count");
        return count.step() == db::Step::Row ? count.column_integer(0) : -1;
    }
};

// Files read and files still being read alike: a file being read whose row went takes
// no next piece.
TEST_P(TextsOutsideTheRoots, GoAndTheRoomWithThem)
{
    const testing::OutsideRootsCase& c = GetParam();
    // Long enough for the saved files to take up real room in the database, so that removing them
    // frees pages for free_pages() to notice if they are not given back.
    const std::string long_page(4000, 'w');
    for (const std::string& path : testing::saved_before_the_prune) {
        ASSERT_EQ(take(path, 0, {"words of " + path, long_page + " apart"}, true), PieceTaken::Saved);
        // The path of the unfinished file begins with the whole path of the finished one, so both
        // lie in the same folder and are kept or removed together.
        ASSERT_EQ(take(path + ".cut.pdf", 0, {"begun"}, false), PieceTaken::Pending);
    }
    const size_t went = texts.prune_outside(LibraryRoots(c.roots));
    // Each path stands for two files, one read and one still being read, and both count. With
    // three paths and one kept, for example, 2 * (3 - 1) = 4 would go.
    EXPECT_EQ(went, 2 * (testing::saved_before_the_prune.size() - c.kept.size()));
    std::set<std::string> kept;
    for (const auto& [path, outcome] : outcomes()) {
        kept.insert(path);
    }
    EXPECT_EQ(kept, c.kept);
    Found pages;
    // Page 0 alone is expected of each kept file: page 1 holds a long run of one letter and
    // 'apart', and the unfinished files are not searched.
    for (const std::string& path : c.kept) {
        pages.emplace(path, 0);
    }
    EXPECT_EQ(found("words"), pages);
    for (const std::string& path : testing::saved_before_the_prune) {
        // A kept file goes on at page 1 and is saved. For a removed one there is no row left to go
        // on from, so the same piece is refused instead of beginning a file in its middle.
        const PieceTaken next = c.kept.contains(path) ? PieceTaken::Saved : PieceTaken::OutOfOrder;
        EXPECT_EQ(take(path + ".cut.pdf", 1, {"ended"}, true), next) << path;
    }
    EXPECT_EQ(free_pages(), 0);
    // The same roots again find nothing more to remove.
    EXPECT_EQ(texts.prune_outside(LibraryRoots(c.roots)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Library, TextsOutsideTheRoots, ::testing::ValuesIn(testing::outside_roots_cases),
                         testing::case_name);

struct ParseCase {
    const char* query;
    // Each inner list is one term, and the words in it must stand side by side on a page. A plain
    // word is a term of one, so 'e-mail' gives one term of two words and 'Alpha  BETA' two terms
    // of one.
    std::vector<std::vector<std::string>> terms;
};

TEST(ParseTextQuery, WordsPhrasesAndRunsWrittenTogether)
{
    const ParseCase cases[] = {
        {"Alpha  BETA", {{"alpha"}, {"beta"}}},
        {"\"New York\" city", {{"new", "york"}, {"city"}}},
        {"\"unclosed phrase", {{"unclosed", "phrase"}}},
        // Gershayim typed as a quote inside a word: the word's parts stay together.
        {"\u05E6\u05D4\"\u05DC", {{"\u05E6\u05D4", "\u05DC"}}},
        {"e-mail", {{"e", "mail"}}},
        {"\"\" , ;", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_text_query(c.query).terms, c.terms) << c.query;
    }
    std::string many;
    // Five terms over the limit. The extra ones are dropped and the query stays usable; the number
    // in each word keeps the terms distinct.
    for (size_t k = 0; k < max_query_terms + 5; ++k) {
        many += "w" + std::to_string(k) + " ";
    }
    EXPECT_EQ(parse_text_query(many).terms.size(), max_query_terms);
}

// A search out of time: a file still being read, whose pages come first in the index,
// and a file of 40 pages that all hold the word, and what comes of each part of the
// budget being none at all.
struct BudgetCase {
    const char* name;
    // The parts are, in order, the time for ranking, for finding the first screen, for excerpts
    // and for the count. Rows that give three values leave the count at its default.
    SearchBudget budget;
    bool unranked;
    bool timed_out;
    bool marked;  // whether the excerpts mark the word

    friend void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }
};

// Without time to rank, the first screen is still filled in the index's order, which is unranked
// but not timed out. It times out when that second part has no time either. Without time for
// excerpts, the ranking stands and the excerpts merely lack their marks.
const BudgetCase budget_cases[] = {
    {"InTime", ample, false, false, true},
    {"RankingOutOfTimeStillGivesTheFirstScreen", {0ms, 30s, 30s}, true, false, true},
    {"NoTimeToFindTheFirstScreen", {0ms, 0ms, 30s}, true, true, true},
    {"NoTimeForExcerpts", {30s, 30s, 0ms}, false, false, false},
};

class Budgets : public PageTextsTest, public ::testing::WithParamInterface<BudgetCase> {
protected:
    static constexpr size_t limit = 10;
    // The unfinished file goes in first so that its 30 pages precede the others in the index. They
    // are more than the limit of 10, so a search that let them use up its places would have no
    // room for the pages that may be given.
    void SetUp() override
    {
        ASSERT_EQ(take("/reading.pdf", 0, std::vector<std::string>(30, "lantern on a page not found yet"), false),
                  PieceTaken::Pending);
        std::vector<std::string> pages;
        for (int k = 0; k < 40; ++k) {
            // The word is there three times on pages 3, 10, 17, 24, 31 and 38, and once on the
            // others, so a ranked result must begin with one of those six.
            pages.push_back("page " + std::to_string(k) + (k % 7 == 3 ? " lantern lantern lantern" : " lantern"));
        }
        ASSERT_EQ(take("/many.pdf", 0, pages, true), PieceTaken::Saved);
    }
};

TEST_P(Budgets, GiveTheFirstScreenOrSayTheyTimedOut)
{
    const BudgetCase& c = GetParam();
    const TextSearch result = texts.search(parse_text_query("lantern"), limit, c.budget);
    EXPECT_EQ(result.unranked, c.unranked);
    EXPECT_EQ(result.timed_out(), c.timed_out);
    std::vector<uint32_t> pages;
    for (const TextMatch& match : result.matches) {
        EXPECT_EQ(match.path, "/many.pdf");
        pages.push_back(match.page);
        const bool marked = match.excerpt.size() > 1 && match.excerpt[1] == "lantern";
        EXPECT_EQ(marked, c.marked) << match.page;
        // In a marked excerpt the first run ends before the found word. Without marks the text is
        // in the first run, and it must still begin at the start of the page, with the page's own
        // number.
        EXPECT_TRUE(match.excerpt[0].starts_with(marked ? "page " : "page " + std::to_string(match.page)));
    }
    if (c.timed_out) {
        // What ranking scored before it stopped, at most its first page.
        EXPECT_LT(pages.size(), limit);
        return;
    }
    ASSERT_EQ(pages.size(), limit);
    if (c.unranked) {
        // The first pages in the index's order, whatever was ranked of them.
        std::sort(pages.begin(), pages.end());
        // Sorted first because pages that were ranked before time ran out may stand ahead of the
        // rest. As a set they must be the first ten, with none skipped in favour of a better one
        // further on.
        EXPECT_EQ(pages, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    } else {
        EXPECT_EQ(pages[0] % 7, 3u) << "a page that holds the word thrice comes first";
    }
}

INSTANTIATE_TEST_SUITE_P(Store, Budgets, ::testing::ValuesIn(budget_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A search that timed out goes on where it stopped: the pages after it in the index's
// order, those it had found not again, and nothing past the last page.
TEST_F(Budgets, ASearchThatTimedOutGoesOnWhereItStopped)
{
    const TextQuery query = parse_text_query("lantern");
    const TextSearch stopped = texts.search(query, limit, {0ms, 0ms, 0ms});
    ASSERT_TRUE(stopped.timed_out());
    // Passing stopped_at takes up the search after the last place looked at. Such a search goes by
    // the index's order and not by rank, and so says unranked even with ample time.
    const TextSearch more = texts.search(query, limit, ample, stopped.stopped_at);
    EXPECT_FALSE(more.timed_out());
    EXPECT_TRUE(more.unranked);
    std::vector<uint32_t> pages;
    for (const auto* found : {&stopped, &more}) {
        for (const TextMatch& match : found->matches) {
            pages.push_back(match.page);
        }
    }
    // How many pages the stopped search gave is not fixed, so the counts here are relative to it.
    // If it gave 3, those are pages 0 to 2 and the next ten are 3 to 12; the loop then checks that
    // nothing is repeated or left out.
    ASSERT_EQ(pages.size(), stopped.matches.size() + limit);
    for (size_t k = 0; k < pages.size(); ++k) {
        EXPECT_EQ(pages[k], k);
    }
    // Going on to the end, and from past the last page.
    EXPECT_EQ(texts.search(query, 100, ample, stopped.stopped_at).matches.size(), 40u - stopped.matches.size());
    // The greatest value the position can have: no page can come after it, so the search must come
    // back empty, and adding one to it would overflow.
    EXPECT_TRUE(texts.search(query, limit, ample, std::numeric_limits<int64_t>::max()).matches.empty());
}

// A search counts the pages it finds (those of files still being read not), says where
// to go on when there are more than it gave, and going on from there page after page
// gives every page once; a count out of time says only that there are more.
TEST_F(Budgets, CountThePagesFoundAndGoOnToTheLast)
{
    const TextQuery query = parse_text_query("lantern");
    const TextSearch first = texts.search(query, limit, ample);
    // 40 and not 70: the 30 pages of the unfinished file hold the word too but are not counted.
    EXPECT_EQ(first.total, 40u);
    EXPECT_TRUE(first.total_exact);
    // The first screen is chosen by rank, so its ten pages lie scattered over the index and there
    // is no place after them to go on from. Going on therefore starts at the very beginning, and
    // the pages already given come again; the set takes care of those.
    ASSERT_EQ(first.next, 0);
    std::set<uint32_t> pages;
    for (const TextMatch& match : first.matches) {
        pages.insert(match.page);
    }
    std::optional<int64_t> next = first.next;
    // At ten pages a time, 40 pages need about four rounds. The bound of ten rounds ends the test
    // should next never become empty, and the check inside makes sure that each place lies beyond
    // the one before.
    for (int asked = 0; next && asked < 10; ++asked) {
        const TextSearch more = texts.search(query, limit, ample, next);
        EXPECT_FALSE(more.timed_out());
        ASSERT_TRUE(!more.next || *more.next > *next);
        next = more.next;
        for (const TextMatch& match : more.matches) {
            pages.insert(match.page);
        }
    }
    EXPECT_FALSE(next.has_value());
    EXPECT_EQ(pages.size(), 40u);

    // A phrase that one page holds, so everything found fits on the first screen: the count is
    // exact and there is nowhere to go on to.
    const TextSearch few = texts.search(parse_text_query("\"page 13\""), limit, ample);
    EXPECT_EQ(few.matches.size(), 1u);
    EXPECT_EQ(few.total, 1u);
    EXPECT_TRUE(few.total_exact);
    EXPECT_FALSE(few.next.has_value());

    // With no time to count, the matches come as usual and the total is not called exact, but next
    // is still set, as more pages were found than the limit lets through.
    const TextSearch uncounted = texts.search(query, limit, {30s, 30s, 30s, 0ms});
    EXPECT_EQ(uncounted.matches.size(), limit);
    EXPECT_FALSE(uncounted.total_exact);
    EXPECT_EQ(uncounted.next, 0);
}

}  // namespace
}  // namespace qm::library
