#include "settings/settings_routes.h"

#include "shell/app.h"

namespace qm::settings {

// Not built yet: each answers 404 until it is.
http::Response get_init_data(App&, const http::Request&) { return http::Response::not_found(); }
http::Response save_preferences(App&, const http::Request&) { return http::Response::not_found(); }
http::Response toggle_favorite(App&, const http::Request&) { return http::Response::not_found(); }
http::Response set_last_read(App&, const http::Request&) { return http::Response::not_found(); }
http::Response update_paths(App&, const http::Request&) { return http::Response::not_found(); }

}  // namespace qm::settings
