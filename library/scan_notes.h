#pragma once
// What the last scan left out, for the page ("/scan_notes") and for stderr.

#include "library/library_state.h"
#include "shell/http.h"

#include <optional>
#include <string>

namespace qm {
struct App;
}

namespace qm::library {

// GET "/scan_notes": {"skipped_files": N, "skipped_folders": M}, the PDF files and the
// folders that the last scan to publish left out because their names are not valid
// UTF-8; both 0 before the first scan of this run.
http::Response scan_notes(App& app, const http::Request& request);

// The line, ended by a line break, that tells what a scan left out; nullopt when nothing.
std::optional<std::string> skipped_names_line(const SkippedNames& skipped);

}  // namespace qm::library
