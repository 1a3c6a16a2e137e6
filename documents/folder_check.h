#pragma once
// What the page may ask about a folder before it makes it a root: the page cannot
// look at the disk itself.

#include "base/http.h"

namespace qm::documents {

// Longer paths are refused unlooked-at: the longest path a POSIX system resolves,
// and well within the request line the HTTP front accepts.
inline constexpr size_t max_checked_path_bytes = 4096;

// GET "/check_folder?path=...": whether the path is absolute, whether something
// exists there and whether the scan would walk it as a folder, and the platform's
// way of writing paths. Reads only; changes nothing.
http::Response check_folder(const http::Request& request);

}  // namespace qm::documents
