#pragma once
// The settings record and its file, config.json.

#include "base/json_text.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm::settings {

// {"root_paths": [], "favorites": [], "last_read": "", "dark_mode": false}
Json default_config();

// Copies the members of a settings file's text into `config`: known keys replace
// the defaults in place, other keys follow in the file's order. A text that is not
// one strict UTF-8 JSON object (a byte-order mark, UTF-16, a cut) changes nothing.
void apply_settings_text(Json& config, std::string_view text);

// The roots a settings record names: the texts of its "root_paths" array, in order.
// A hand-edited record whose "root_paths" is not an array names none, and elements
// that are not texts are passed over.
std::vector<std::string> configured_roots(const Json& config);

enum class RootsChange { Same, Replaced };

class SettingsStore {
public:
    // `data_lock` is the program's one lock, which guards the record. The store holds
    // it only for short in-memory work and for the save of the file, which needs it
    // so that saves land in the order of their changes.
    SettingsStore(std::mutex& data_lock, std::filesystem::path file);

    // Reads the file into the record; called once, before other threads exist. A
    // missing or unreadable file leaves the defaults standing.
    void load();

    // A copy of the record as it is now.
    Json record() const;
    // The record's roots; the caller holds the data lock.
    std::vector<std::string> roots_while_locked() const;

    // Changes the record in one hold of the lock and saves it after.
    void change(const std::function<void(Json& record)>& edit);

    // Stores `roots` when they differ, as a set, from the stored ones (or those have
    // a shape the page never sends) and saves the record; `also`, when they differ,
    // runs in the same hold of the lock, so that nothing sees the new roots beside
    // what belonged to the old ones.
    RootsChange replace_roots(std::vector<std::string> roots, const std::function<void()>& also);

    // Writes the record, replacing the file atomically. A failure says why in one line
    // on stderr; the change stays in memory and goes out with the next save.
    void save();

    const std::filesystem::path& path() const { return file_; }

private:
    std::mutex& data_lock_;
    const std::filesystem::path file_;
    Json record_;  // guarded by data_lock_
};

}  // namespace qm::settings
