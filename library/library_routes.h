#pragma once
// The routes of the library: starting a scan, its progress, the result in two forms,
// and what the last scan left out.

#include "base/http.h"
#include "library/library_service.h"

namespace qm::library {

// GET "/start_scan" (?force=true for a new scan even when a library is present).
http::Response start_scan(LibraryService& library, const LibraryService::RootsNow& roots,
                          const http::Request& request);
http::Response progress(LibraryService& library, const http::Request& request);
http::Response get_result(LibraryService& library, const http::Request& request);
// The same library as "/get_result", from the same place, in the packed form when it is
// a scan's library (library/packed_library.h) and as "/get_result" gives it otherwise;
// its Quillmere-Library header names the library, as "/file_details" does.
http::Response get_library(LibraryService& library, const http::Request& request);
// GET "/scan_notes": {"skipped_files": N, "skipped_folders": M}, the PDF files and the
// folders that the last scan to publish left out because their names are not valid
// UTF-8; both 0 before the first scan of this run.
http::Response scan_notes(LibraryService& library, const http::Request& request);

}  // namespace qm::library
