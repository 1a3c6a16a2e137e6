#pragma once
// The page itself, its icon and its static files.

#include "base/http.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

struct PageResources {
    std::filesystem::path template_dir;  // holds index.html
    std::filesystem::path static_dir;    // holds app_icon.ico and the page's scripts
    std::string title;
};

http::Response home(const PageResources& page, const http::Request& request);
http::Response favicon(const PageResources& page, const http::Request& request);
http::Response static_file(const PageResources& page, const http::Request& request);

// What stands for a page of the program that another site's navigation opened: a
// short page that runs no script and so records nothing, whose one link, to the
// same address, opens the page itself once the user follows it from here.
http::Response continue_here(const http::Request& request);

// Fills the template's one variable, written {{ app_title }}, with HTML escaping.
std::string render_page(std::string_view page_template, std::string_view app_title);

}  // namespace qm
