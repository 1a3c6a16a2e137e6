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
// since (prune), and each change of the roots those of the files under none of them
// (prune_outside), so there is at most one file's text a file of the library. A file's
// text is at most max_file_pages pages (the rowid's room) and file_text_cap(its size)
// bytes; each piece is bounded by the request that brings it.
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
#include "library/library_roots.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
// The bytes of text a file's row holds so far, which its next piece adds to. A file
// being read when the column came counts from 0.
inline constexpr db::SchemaStep text_bytes_step = R"(
ALTER TABLE text_files ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
)";

// The version of what a file's row holds: its text as the page reads it and the index
// the tokenizer makes of it. Rows of an older version (0: stored before the column came)
// are listed as unread, so that the page reads each such file again once, and are
// searched as they are until that reading replaces them. Raised whenever what the page
// reads or how its text is indexed changes; 1: the pages' text in reading order, and
// the forms found by taking prefix letters off marked in the index (so that exact
// forms rank first).
inline constexpr db::SchemaStep text_version_step = R"(
ALTER TABLE text_files ADD COLUMN version INTEGER NOT NULL DEFAULT 0;
)";
inline constexpr int64_t text_version = 1;

inline constexpr size_t max_page_text_bytes = 64 * 1024;
inline constexpr uint32_t max_file_pages = 100'000;  // below 2^20, the rowid's room for pages

// The most text a file's pages may hold in all, by the file's size as the scan found it
// (never by what a client says): eight times the file, at least 1 MiB and at most
// 64 MiB. A PDF's text comes from the content streams it holds, which compression
// makes a few times smaller than what they draw at most; eight times leaves room for
// any real document, the floor for small files whose streams unpack far, and the
// ceiling keeps one file's rows, about twice its text, within reach of a library of
// many. A piece that would pass it is refused.
inline constexpr uint64_t min_file_text_bytes = 1 << 20;
inline constexpr uint64_t max_file_text_bytes = 64 << 20;
inline constexpr uint64_t text_bytes_per_file_byte = 8;
constexpr uint64_t file_text_cap(int64_t file_size)
{
    const uint64_t size = file_size < 0 ? 0 : static_cast<uint64_t>(file_size);
    const uint64_t scaled = size > max_file_text_bytes / text_bytes_per_file_byte ? max_file_text_bytes
                                                                                 : size * text_bytes_per_file_byte;
    return scaled < min_file_text_bytes ? min_file_text_bytes : scaled;
}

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
    // pages than are ranked, the ranking ran out of time, or the search went on after
    // where another stopped (then the matches are in the index's order).
    bool unranked = false;
    // Set when the search ran out of time before it had found `limit` pages or looked at
    // every page: the matches are what it found by then, and every page up to this
    // position was looked at. Asked again with it as `after`, a search goes on from there.
    std::optional<int64_t> stopped_at;
    // Set, when the search did not time out, where there may be pages that are not among
    // the matches: asked again with it as `after`, a search gives the pages after it in
    // the index's order. After a ranked search it is 0, the index's start, from which the
    // pages given here come again, to be left out by the caller.
    std::optional<int64_t> next;
    // How many pages the query finds, counted (by a search without `after`) in the
    // index's order up to counted_pages and within budget.counting; `total_exact` is false
    // when counting stopped before the last page, so that there are more than `total`.
    size_t total = 0;
    bool total_exact = false;

    bool timed_out() const { return stopped_at.has_value(); }
};

// How long a search may take, counted from its start. Ranking costs the bm25
// score of every page it looks at; finding pages in the index's order costs only what
// finding them costs, so the first screen is given that much longer.
struct SearchBudget {
    // Ranking stops here; the pages scored by then are the ones ranked.
    std::chrono::milliseconds ranking{80};
    // When ranking stopped before it had `limit` pages, or when going on after where
    // another search stopped, finding the rest in the index's order stops here: the
    // search then says it timed out.
    std::chrono::milliseconds finding{1'000};
    // The excerpts' time, from when the pages were found (or the deadline of whichever of
    // those found them, when that came first): an excerpt not begun by then is the page's
    // opening words, nothing marked.
    std::chrono::milliseconds excerpts{40};
    // Counting the pages found, after the excerpts' texts are read: what is not counted
    // by then is said to be more.
    std::chrono::milliseconds counting{40};
};

inline constexpr size_t max_query_bytes = 1024;
inline constexpr size_t max_query_terms = 16;
inline constexpr size_t max_matches = 100;
// The pages of a query that are ranked: enough for a query of a word that is not
// common to rank every page it finds, few enough that a common word costs a few
// milliseconds.
inline constexpr size_t ranked_pages = 2'000;
// The pages of a query that are counted: past them the count says only "more".
inline constexpr size_t counted_pages = 10'000;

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
// A file that cannot be used, or is damaged (repaired at its next use), throws
// db::StoreUnavailable, which changes nothing.
class PageTexts {
public:
    explicit PageTexts(db::SharedFile& file);
    ~PageTexts();
    PageTexts(const PageTexts&) = delete;
    PageTexts& operator=(const PageTexts&) = delete;

    // A piece whose first page is 0 begins the file anew; another must follow the pages
    // taken so far of the same path and detail, of a file still being read, and keep
    // the file within max_file_pages and file_text_cap(its size). A file whose pages
    // hold no word at all is saved as having no text.
    PieceTaken take(TextPiece piece);
    // Saves a file as having no text or as failed, dropping any text it had.
    void mark(const std::string& path, const FileDetail& detail, TextOutcome outcome);
    // Every file's row but those still being read and those of a text_version older than
    // this one's (to be read again), in no particular order.
    void for_each(const std::function<void(std::string_view path, const FileDetail& detail, TextOutcome outcome)>& visit);
    // Removes the rows of paths not in `details` and of files whose size or time differ
    // from theirs there (a file that could not be looked at keeps its row), and gives the
    // room back. Returns how many went.
    size_t prune(const LibraryDetails& details);
    // Removes the rows of paths under none of `roots`, those being read too, and gives
    // the room back. Returns how many went.
    size_t prune_outside(const LibraryRoots& roots);
    // At most `limit` (up to max_matches) pages holding every term, best first: the pages
    // that hold the terms' words in their own forms before those that hold some only
    // with prefix letters written onto them (ספר: a page of ספר before one of מספר or
    // והספר alone), each kind by its bm25 score. Ranking
    // costs the bm25 score of every page it looks at, so it looks at the first
    // ranked_pages pages found in the index's order, and a query that finds more is
    // answered `unranked`: the best of those pages, not of all. Should ranking run out of
    // its time (a machine hard at work, a query of very common words), the best of the
    // pages scored by then come, and the next pages in the index's order until there are
    // `limit`, found within budget.finding. With `after`, the pages after that position
    // (a timed-out search's stopped_at, or `next`) in the index's order, nothing ranked.
    // Without `after`, the pages found are counted too (see TextSearch::total).
    //
    // The store's lock is held while the pages are found (up to budget.ranking, or
    // budget.finding when ranking ran out), while their texts are read and while they
    // are counted (up to budget.counting); never while their excerpts are made.
    TextSearch search(const TextQuery& query, size_t limit, const SearchBudget& budget,
                      std::optional<int64_t> after = std::nullopt);

private:
    struct Connection;
    // Removes the rows of every file, those being read too, that `goes` names, with their
    // pages, and gives the room back; returns how many went.
    size_t remove_files(const std::function<bool(std::string_view path, const FileDetail& detail)>& goes);

    db::StoreConnections<Connection> connections_;
};

}  // namespace qm::library
