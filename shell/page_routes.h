#pragma once
// The page itself, its icon and its static files.

#include "shell/http.h"

#include <string>
#include <string_view>

namespace qm {

struct App;

http::Response home(App& app, const http::Request& request);
http::Response favicon(App& app, const http::Request& request);
http::Response static_file(App& app, const http::Request& request);

// Fills the template's one variable, written {{ app_title }}, with HTML escaping.
std::string render_page(std::string_view page_template, std::string_view app_title);

}  // namespace qm
