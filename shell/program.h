#pragma once
// The program's parts, assembled once. One Program lives for the whole run; tests
// make their own, so nothing here is a global.

#include "documents/folder_picker.h"
#include "library/cover_store.h"
#include "library/library_service.h"
#include "library/page_texts.h"
#include "reading/reading_store.h"
#include "settings/settings_store.h"
#include "shell/file_split.h"
#include "shell/page_routes.h"
#include "shell/watchdog_state.h"

#include <filesystem>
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
    std::filesystem::path database_file;  // quillmere.db: the readings, what the user did
    // What can be made again (covers, page texts and their index), kept off the roaming
    // profile: the cache folder's file, made at its first write like the folder.
    std::filesystem::path cache_dir;
    std::filesystem::path cache_file;
};

// The two files of the program's data as the move of an earlier single file sees them.
SplitFiles split_files(const Locations& locations);

class Program {
public:
    explicit Program(Locations where, std::string title = APP_TITLE);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const Locations locations;
    const PageResources page;

    // The one lock of the program's rules. It guards the settings record and the
    // library's state together, since a change of the roots and the drop of the
    // library made from the old ones must be seen as one. Hold it only for short
    // in-memory work and for the two file operations that need it (the settings save
    // and the loading of the index file): never while walking folders, showing a
    // dialog, serializing an answer or sending a file. It is not recursive.
    std::mutex data_lock;
    settings::SettingsStore settings;
    // quillmere.db, the readings' file, and the cache file that the covers and the
    // texts share; each outlives its stores, and each is usable or not on its own.
    db::SharedFile database;
    db::SharedFile cache;
    // Guarded by their own locks; made before the library, whose details passes and
    // changes of the roots prune them.
    library::CoverStore covers;
    library::PageTexts texts;
    library::LibraryService library;
    documents::FolderPicker picker;
    // Guarded by its own lock: the reading routes never wait for the data lock.
    reading::ReadingStore reading;
    HeartbeatState heartbeat;
    // How long "/search_text" may take; the route table takes it as it is when made, so
    // a test that wants another sets it first.
    library::SearchBudget search_budget;
};

}  // namespace qm
