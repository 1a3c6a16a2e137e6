#pragma once
// The routes through which the page reads and changes the settings.

#include "base/http.h"
#include "settings/settings_store.h"

#include <functional>

namespace qm::settings {

http::Response get_init_data(SettingsStore& store, const http::Request& request);
http::Response save_preferences(SettingsStore& store, const http::Request& request);
http::Response toggle_favorite(SettingsStore& store, const http::Request& request);
http::Response set_last_read(SettingsStore& store, const http::Request& request);
// `roots_replaced` runs, with the data lock held, when the roots sent differ from the
// stored ones: what was made from the old roots goes with them.
http::Response update_paths(SettingsStore& store, const std::function<void()>& roots_replaced,
                            const http::Request& request);

}  // namespace qm::settings
