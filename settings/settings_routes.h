#pragma once
// The routes through which the page reads and changes the settings.

#include "shell/http.h"

namespace qm {
struct App;
}

namespace qm::settings {

http::Response get_init_data(App& app, const http::Request& request);
http::Response save_preferences(App& app, const http::Request& request);
http::Response toggle_favorite(App& app, const http::Request& request);
http::Response set_last_read(App& app, const http::Request& request);
http::Response update_paths(App& app, const http::Request& request);

}  // namespace qm::settings
