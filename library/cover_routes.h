#pragma once
// The routes through which the page learns each file's details and keeps what it drew.
//
// GET "/file_details": the details of the library in memory, in the order of its flat
// list (as "/get_library" gives it), as one JSON object:
//   {"files": N, "known": [[i, pages, title, author, drawn], ...], "library": token,
//    "modified": [ms, ...], "online_only": [i, ...], "size": [bytes, ...], "state": "ready"}
// "size" and "modified" have N elements each: the file's size in bytes and its last
// modification in milliseconds since the Unix epoch, or -1 and 0 for a file that could not
// be looked at. "online_only" lists, in order, the files whose content a cloud service
// fetches only when something reads them (Windows' online-only files), which the page
// opens only when the user asks. "known" lists, in no particular order, the files of the flat list that
// have been saved since they last changed: their index i, their page count (0 when the
// page could not tell), title and author ("" when none) and what came of drawing their
// cover: true when it was drawn, else why not: "not_drawn" (the file opened but its first
// page could not be drawn), "protected" (it needs a password), "damaged" (a PDF that
// cannot be opened), "not_pdf" (no PDF at all), or false when an older page saved it
// without saying why. The token names the library; "/get_library" gives the
// same in its Quillmere-Library header, so that the page tells when the two differ.
// While the details are gathered: {"library": token, "state": "gathering"}; with no
// library: {"library": null, "state": "none"}.
//
// POST "/save_file_details": what the page learned of one file:
//   {"path", "size", "modified", "pages", "title", "author", "cover"[, "unreadable"]}
// "size" and "modified" as "/file_details" gave them for the file; "pages" from 0 to
// 2^31-1; "title" and "author" UTF-8 of at most max_text_bytes; "cover" the image's bytes
// in base64 (a JPEG or WebP of at most max_cover_bytes), or null when the page could not
// draw one; with null, "unreadable" may say why the file could not be opened at all
// ("protected", "damaged" or "not_pdf"), and without it the file opened but its first
// page could not be drawn. JSON rather than a body of bytes: the dispatcher reads every POST body as
// JSON, and a cover in base64 fits its limit many times over. Refused with 400, nothing
// changed, unless the details are ready and the path is a file of the library whose size
// and time are the ones given: a file that has changed since is saved only once the next
// scan's details know it as it is. Replaces whatever the file's row held.
//
// GET "/cover?path=...": the file's cover with its type, a strong ETag of the size and
// time of the file it was drawn from and no-cache, or 304 when If-None-Match names it;
// 404 when there is none, when the file lies under none of the roots, or when the details
// are ready and the file is no longer the one it was drawn from.
//
// From the moment the roots change, nothing these routes serve or take is of a file under
// none of them, whatever library stands (the index file's may come back until a scan
// replaces it): such a file is not "known", takes no save and has no cover.

#include "base/http.h"
#include "library/cover_store.h"
#include "library/library_service.h"

namespace qm::library {

http::Response file_details(LibraryService& library, CoverStore& store, const http::Request& request);
http::Response save_file_details(LibraryService& library, CoverStore& store, const http::Request& request);
http::Response cover(LibraryService& library, CoverStore& store, const http::Request& request);

// The header of "/get_library" that names its library.
inline constexpr char library_token_header[] = "Quillmere-Library";

}  // namespace qm::library
