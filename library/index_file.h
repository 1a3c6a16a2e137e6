#pragma once
// The index file, file_index.json: the last scan's library, kept for the next run.

#include "library/library_result.h"
#include "shell/json_text.h"

#include <cstdint>
#include <optional>

namespace qm {
struct App;
}

namespace qm::library {

// Writes `library`, the scan result published as number `publication`, to INDEX_FILE,
// replacing it atomically, unless the file already holds a later publication. Call it
// without holding data_lock. A failure is silent: the file keeps what it held.
void write_index_file(App& app, const LibraryValue& library, uint64_t publication);

// The index file's library, as load_library reads it; nullopt when there is no file or
// it cannot be read or parsed.
std::optional<LibraryValue> read_index_file(const App& app);

}  // namespace qm::library
