#pragma once
// The library scan: walking the root folders into one merged folder tree and one
// flat list of PDF files.

#include "library/compact_library.h"
#include "library/skipped_names.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::library {

// Progress is reported every this many files.
inline constexpr int64_t progress_step = 20;
inline constexpr const char* organizing_text = "מסדר נתונים...";

// What the walk tells its caller while it runs.
struct ScanObserver {
    // Called after every progress_step-th file with the count so far and that file's name.
    std::function<void(int64_t count, const std::string& file_name)> progress;
    // Called once the folders have been walked, before the tree is ordered.
    std::function<void()> organizing;
};

struct ScanResult {
    CompactLibrary library;  // the tree pruned and ordered, the flat list in walk order
    int64_t total_files = 0;
    SkippedNames skipped;
};

// A root's lexically normal path, in the platform's separators: no "." segments, ".."
// folded, no repeated or trailing separators except the one that stands for the file
// system's root (or a drive's, which a drive named alone becomes).
std::string normal_path(std::string_view root);

// The threads a scan lists folders on; the details pass of its library looks at the
// files on as many, since both are bound by the system's lookups of names.
unsigned listing_workers();

// Walks `roots` in order and builds the library from them. Roots that are missing or
// not folders, and folders that cannot be listed, contribute nothing. Entries whose
// names are not valid UTF-8 are left out, a folder with everything below it, and counted.
// No depth of folders is too deep.
ScanResult scan_library(const std::vector<std::string>& roots, const ScanObserver& observer = {});

}  // namespace qm::library
