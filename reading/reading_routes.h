#pragma once
// The routes through which the page keeps where each document was left and reads the
// history. A path is the file's path as the library gives it and must name a PDF file,
// in no more than the system's longest path (base/paths.h); any other input is refused
// with 400 before anything changes.
//
// GET "/get_history?limit=n&before=p": a page of the history, the most recently saved
// first: at most `limit` entries (1 to max_history_limit, by default
// default_history_limit), of those saved before the entry at place `before` (from the
// newest when there is none), as
//   {"status": "ok", "history": [{"path", "page", "pages", "zoom", "top", "rotation",
//    "updated"}, ...], "more": b, "next": p}
// where "more" tells whether older entries remain and "next" is the `before` of the page
// after this one (null when there is none).

#include "base/http.h"
#include "reading/reading_store.h"

namespace qm::reading {

// The most saved in one batch: the page sends the files it has open, a handful.
inline constexpr size_t max_batch = 200;
// A page of the history: one answer stays small whatever the history holds (an entry
// is about 150 bytes of JSON).
inline constexpr size_t default_history_limit = 100;
inline constexpr size_t max_history_limit = 1'000;

http::Response get_position(ReadingStore& store, const http::Request& request);
http::Response save_positions(ReadingStore& store, const http::Request& request);
http::Response get_history(ReadingStore& store, const http::Request& request);
http::Response remove_history(ReadingStore& store, const http::Request& request);
http::Response clear_history(ReadingStore& store, const http::Request& request);

}  // namespace qm::reading
