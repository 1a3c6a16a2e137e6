#pragma once
// What the page may ask about a folder before it makes it a root: the page cannot
// look at the disk itself.

#include "base/http.h"

namespace qm::documents {

// GET "/check_folder?path=...": whether the path is absolute, whether something
// exists there and whether the scan would walk it as a folder, and the platform's
// way of writing paths. Reads only; changes nothing. A path longer than the system's
// longest (base/paths.h) or holding a NUL is answered "invalid", unlooked-at.
http::Response check_folder(const http::Request& request);

}  // namespace qm::documents
