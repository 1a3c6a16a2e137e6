#pragma once

#include <cstdint>
#include <mutex>

namespace qm::library {

// Names a scan left out because they are not valid UTF-8: PDF files, and folders
// (each with everything below it).
struct SkippedNames {
    int64_t files = 0;
    int64_t folders = 0;
};

// State of the library subsystem besides what data_lock guards.
struct LibraryState {
    // Counts the scans' publications of cached_data; guarded by data_lock.
    uint64_t publications = 0;
    // What the last scan that published left out; guarded by data_lock.
    SkippedNames skipped_names;

    // Serializes the writes of the index file, which never happen under data_lock.
    std::mutex index_writer;
    // The latest publication written, or tried, to the index file; guarded by index_writer. A write of
    // an older publication than this one is skipped, so the file ends up holding the
    // result published last even when two scans finish close together.
    uint64_t written_publication = 0;
};

}  // namespace qm::library
