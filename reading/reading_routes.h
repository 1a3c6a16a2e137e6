#pragma once
// The routes through which the page keeps where each document was left and reads the
// history. A path is the file's path as the library gives it and must name a PDF file;
// any other input is refused with 400 before anything changes.

#include "base/http.h"
#include "reading/reading_store.h"

namespace qm::reading {

// The most saved in one batch: the page sends the files it has open, a handful.
inline constexpr size_t max_batch = 200;

http::Response get_position(ReadingStore& store, const http::Request& request);
http::Response save_positions(ReadingStore& store, const http::Request& request);
http::Response get_history(ReadingStore& store, const http::Request& request);
http::Response remove_history(ReadingStore& store, const http::Request& request);
http::Response clear_history(ReadingStore& store, const http::Request& request);

}  // namespace qm::reading
