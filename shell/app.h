#pragma once
// The program's process-wide state. One App lives for the whole run; tests make
// their own, so nothing here is a global.

#include "documents/documents_state.h"
#include "library/library_result.h"
#include "library/library_state.h"
#include "library/scan_status.h"
#include "shell/json_text.h"
#include "shell/watchdog_state.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace qm {

inline constexpr const char* APP_TITLE = "Quillmere";

struct Locations {
    std::filesystem::path base_dir;      // the executable's folder
    std::filesystem::path template_dir;  // holds index.html
    std::filesystem::path static_dir;    // holds app_icon.ico and the page's scripts
    std::filesystem::path data_dir;
    std::filesystem::path config_file;
    std::filesystem::path index_file;
};

// Everything that `data_lock` guards. Hold the lock only for short in-memory work
// and for the two file operations that need it (the settings save and the loading
// of the index file): never while walking folders, showing a dialog, serializing
// an answer or sending a file. The lock is not recursive.
struct SharedState {
    std::mutex data_lock;
    Json current_config;
    ScanStatus scan_status;
    // A published library result is never changed, only replaced or dropped, so a
    // holder of this pointer may serialize it after releasing the lock.
    // Null means absent.
    std::shared_ptr<const library::LibraryValue> cached_data;
};

struct App {
    std::string app_title = APP_TITLE;
    Locations locations;
    SharedState shared;
    HeartbeatState heartbeat;
    library::LibraryState library;
    documents::DocumentsState documents;
};

}  // namespace qm
