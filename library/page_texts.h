#pragma once
// The text the page read in each file of the library, page by page, kept in the
// program's database with a full-text index (FTS5, the tokenizer "words" of
// base/database.h), and searched.
//
// One row a file in `text_files`, with the size and the modification time the file had
// when it was read and what came of it: its text, no text at all, or a reading that
// failed (kept so that it is not tried again until the file changes). Its pages are rows
// of `page_texts` whose rowid is the file's id times 2^20 plus the page's index, so that
// a file's pages are one range of rowids.
//
// What bounds the file: text is saved only for a file of the current library, and each
// scan's library removes the rows of every other path and of every file that has changed
// since (prune), so there is at most one file's text a file of the library. A file's
// text has no cap but max_file_pages, the rowid's room; each piece is bounded by the
// request that brings it.
//
// A file's text arrives in pieces, each a run of pages in order, and each piece is
// committed as it comes, in a transaction of its own, so that a long file never holds
// the store for long and nothing waits in memory. Until its last piece has come the
// file's row says it is being read: the search leaves its pages out and it is listed
// as unread, so a file is found only once all of it is there. A first piece begins the
// file anew, dropping what its row held; a piece lost (the program ending) leaves the
// file being read until the page reads it again from its first page, or the next scan
// prunes it.

#include "base/database.h"
#include "library/file_details.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm::library {

inline constexpr db::SchemaStep page_texts_step = R"(
CREATE TABLE text_files (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    size INTEGER NOT NULL,
    modified INTEGER NOT NULL,
    outcome INTEGER NOT NULL,
    pages INTEGER NOT NULL
) STRICT;
CREATE VIRTUAL TABLE page_texts USING fts5(text, tokenize = 'words');
)";

inline constexpr size_t max_page_text_bytes = 64 * 1024;
inline constexpr uint32_t max_file_pages = 100'000;  // below 2^20, the rowid's room for pages

// What came of reading a file. Stored as its number: never renumber. Reading is a file
// whose last piece has not come yet.
enum class TextOutcome : int64_t { Read = 0, NoText = 1, Failed = 2, Reading = 3 };

// A run of a file's pages: pages first_page, first_page + 1, ... (0 is the first page).
struct TextPiece {
    std::string path;
    FileDetail detail;
    uint32_t first_page = 0;
    std::vector<std::string> pages;
    bool last = false;
};

enum class PieceTaken { Pending, Saved, OutOfOrder, TooLarge };

// One page that a query found.
struct TextMatch {
    std::string path;
    FileDetail detail;
    uint32_t page = 0;  // 0 is the first page
    // The excerpt around the words found: plain and marked runs in turn, starting with a
    // plain one (maybe empty). Marked runs are words the query found.
    std::vector<std::string> excerpt;
};

struct TextSearch {
    std::vector<TextMatch> matches;  // best first
    // Whether the matches are not the best of every page found: the query found more
    // pages than are ranked, or the ranking ran out of time.
    bool unranked = false;
};

inline constexpr size_t max_query_bytes = 1024;
inline constexpr size_t max_query_terms = 16;
inline constexpr size_t max_matches = 100;
// The pages of a query that are ranked: enough for a query of a word that is not
// common to rank every page it finds, few enough that a common word costs a few
// milliseconds.
inline constexpr size_t ranked_pages = 2'000;

// A query: its terms, each one word or the words of a phrase ("..." in the query),
// folded. A page matches when it holds every term.
struct TextQuery {
    std::vector<std::vector<std::string>> terms;
};
// The query a user's text means; no terms when it holds no word. Words beyond
// max_query_terms are left out.
TextQuery parse_text_query(std::string_view text);

// Safe to use from many threads: a connection to read and one to write
// (db::StoreConnections), opened when first needed, so that reads never wait for a write.
// A file that cannot be used throws db::StoreUnavailable, damage db::DatabaseError; either
// changes nothing.
class PageTexts {
public:
    explicit PageTexts(db::SharedFile& file);
    ~PageTexts();
    PageTexts(const PageTexts&) = delete;
    PageTexts& operator=(const PageTexts&) = delete;

    // A piece whose first page is 0 begins the file anew; another must follow the pages
    // taken so far of the same path and detail, of a file still being read. A file whose
    // pages hold no word at all is saved as having no text.
    PieceTaken take(TextPiece piece);
    // Saves a file as having no text or as failed, dropping any text it had.
    void mark(const std::string& path, const FileDetail& detail, TextOutcome outcome);
    // Every file's row but those still being read, in no particular order.
    void for_each(const std::function<void(std::string_view path, const FileDetail& detail, TextOutcome outcome)>& visit);
    // Removes the rows of paths not in `details` and of files whose size or time differ
    // from theirs there (a file that could not be looked at keeps its row), and gives the
    // room back. Returns how many went.
    size_t prune(const LibraryDetails& details);
    // At most `limit` (up to max_matches) pages holding every term, best first. Ranking
    // costs the bm25 score of every page it looks at, so it looks at the first
    // ranked_pages pages found in the index's order, and a query that finds more is
    // answered `unranked`: the best of those pages, not of all. Should ranking not be
    // done by two thirds of `budget` (a machine hard at work), the first pages found in
    // the index's order come instead, found by the end of `budget`.
    TextSearch search(const TextQuery& query, size_t limit, std::chrono::milliseconds budget);

private:
    struct Connection;
    db::StoreConnections<Connection> connections_;
};

}  // namespace qm::library
