#pragma once
// The routes through which the page hands over the text it read in each file and
// searches it.
//
// POST "/save_file_text": what came of reading one file, as
//   {"path", "size", "modified", "outcome": "read", "first_page": k, "pages": [text, ...], "last": b}
// or {"path", "size", "modified", "outcome": "no_text" | "failed"} (nothing else).
// "size" and "modified" as "/file_details" gave them. A file's text comes in pieces,
// runs of pages in order: "first_page" is the index of the piece's first page (0 for the
// file's first page, which begins the file anew), "last" is true on its last piece. Each
// page's text is UTF-8 of at most max_page_text_bytes (64 KiB; the page cuts a longer
// one), a piece at most max_piece_pages pages and max_piece_text_bytes (512 KiB) of
// text, which the dispatcher's 1 MiB body takes even escaped, and a whole file at most
// max_file_pages (100,000) pages, no more than the page count saved with its details
// ("/save_file_details", when it gave one for the file as it is), and file_text_cap(its
// size) of text (eight times the file, from 1 MiB to 64 MiB). Each piece is committed as it
// comes, but until the last piece has come the file is unread: its pages are not found
// and "/text_status" does not list it. "failed" is what the
// page says of a file whose reading failed or timed out: it is not offered again until it
// changes. Answers {"status": "pending"} for a piece that is not the last, else
// {"status": "saved"}. Refused with 400, nothing changed, unless the details are ready and
// the path is a file of the library whose size and time are the ones given, and for a
// piece that does not follow the pages taken so far (then the page sends the file again
// from its first page) or that would pass a limit.
//
// GET "/text_status": which files of the library, as indices of its flat list, have
// been read since they last changed:
//   {"failed": [i, ...], "files": N, "library": token, "no_text": [i, ...],
//    "read": [i, ...], "state": "ready"}
// each list in no particular order; a file in none of them is still to be read. While
// the details are gathered, or with no library, as "/file_details" answers then.
//
// GET "/search_text?q=...&limit=...[&after=...]": the pages of the library's files that
// hold every word of the query (a phrase in double quotes counts as one, its words in
// order), best first, at most `limit` (1 to 100, by default 20):
//   {["after": position,] "matches": [{"excerpt": [plain, marked, plain, ...], "index": i,
//                 "page": p, "path": path}, ...], ["next": position,] "timed_out": b,
//    ["total": n, "total_exact": b,] "unranked": b}
// "page" counts from 1; "index" is the file's place in the flat list (null while the
// details are gathered; once they are ready, a file changed since it was read is left out). The excerpt is a
// short stretch of the page's text in runs, plain and marked in turn from a plain one
// (maybe empty): marked runs are the words found, to be shown as such; all of it is text,
// never markup. "unranked" is true when the matches are the best of some of the pages
// found rather than of all: the query found more than ranked_pages (2,000) pages, or
// ranking took too long (then the pages after those scored, in the index's order, fill
// the first `limit`), or the search went on after a position. As in "/file_details", a
// file under none of the roots is left out of these answers and takes no save.
// "timed_out" is true when even those could not all be found in time: the matches are
// what was found by then, and "after" (decimal digits in a string) is where it stopped;
// the same query with "after" set to it goes on from there, in the index's order. A query of more than
// max_query_bytes (1 KiB) or of ill-formed UTF-8, a bad limit, or an "after" that is not
// decimal digits of at most 2^63 - 1, is refused with 400; one with no word finds nothing.
// "next" (a position as "after" is) is there when the search did not time out and there
// may be pages beyond those given: the same query with "after" set to it gives the next
// pages in the index's order (after a search without "after", from the index's start,
// those given here among them). A search without "after" also counts the pages it finds:
// "total" of them, or, with "total_exact" false, more than that (counting stops at
// counted_pages, 10,000, and when its time runs out); these counts leave in the pages of
// files that the answer leaves out (changed since they were read, under none of the roots).
//
// How long a search may take is the route table's to give (the program's search_budget).

#include "base/http.h"
#include "library/cover_store.h"
#include "library/library_service.h"
#include "library/page_texts.h"

namespace qm::library {

inline constexpr size_t max_piece_pages = 10'000;
inline constexpr size_t max_piece_text_bytes = 512 * 1024;

http::Response save_file_text(LibraryService& library, CoverStore& covers, PageTexts& texts,
                              const http::Request& request);
http::Response text_status(LibraryService& library, PageTexts& texts, const http::Request& request);
http::Response search_text(LibraryService& library, PageTexts& texts, const SearchBudget& budget,
                           const http::Request& request);

}  // namespace qm::library
