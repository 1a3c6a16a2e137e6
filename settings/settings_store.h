#pragma once
// The settings record and its file, config.json.

#include "shell/json_text.h"

#include <string_view>

namespace qm {
struct App;
}

namespace qm::settings {

// {"root_paths": [], "favorites": [], "last_read": "", "dark_mode": false}
Json default_config();

// Copies the members of a settings file's text into `config`: known keys replace
// the defaults in place, other keys follow in the file's order. A text that is not
// one strict UTF-8 JSON object (a byte-order mark, UTF-16, a cut) changes nothing.
void apply_settings_text(Json& config, std::string_view text);

// Reads CONFIG_FILE into current_config; called once, before other threads exist.
void load_config(App& app);

// Writes current_config to CONFIG_FILE under data_lock, replacing the file atomically.
// A failure is silent: the change stays in memory and goes out with the next save.
void save_config(App& app);

}  // namespace qm::settings
