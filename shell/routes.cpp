#include "shell/routes.h"

#include "documents/document_routes.h"
#include "documents/folder_check.h"
#include "documents/folder_picker.h"
#include "library/library_routes.h"
#include "library/scan_notes.h"
#include "settings/settings_routes.h"
#include "shell/page_routes.h"
#include "shell/watchdog.h"

namespace qm {

const std::vector<http::Route>& route_table()
{
    using enum http::Method;
    using enum http::Effect;
    using http::Callers;
    using http::PathMatch;
    static const std::vector<http::Route> routes{
        {"/static/", Get, static_file, ReadOnly, Callers::AnySite, PathMatch::Prefix},
        {"/", Get, home, ReadOnly, Callers::AnySite},
        {"/favicon.ico", Get, favicon, ReadOnly, Callers::AnySite},
        {"/heartbeat", Get, heartbeat, Acts},
        {"/get_init_data", Get, settings::get_init_data, ReadOnly},
        {"/save_preferences", Post, settings::save_preferences},
        {"/toggle_favorite", Post, settings::toggle_favorite},
        {"/set_last_read", Post, settings::set_last_read},
        {"/browse_folder", Get, documents::browse_folder, Acts},
        {"/update_paths", Post, settings::update_paths},
        {"/start_scan", Get, library::start_scan, Acts},
        {"/progress", Get, library::progress, ReadOnly},
        {"/get_result", Get, library::get_result, ReadOnly},
        {"/get_library", Get, library::get_library, ReadOnly},
        {"/scan_notes", Get, library::scan_notes, ReadOnly},
        {"/open_pdf", Get, documents::open_pdf, ReadOnly},
        {"/check_folder", Get, documents::check_folder, ReadOnly},
        {"/shutdown", Get, shutdown, Acts},
    };
    return routes;
}

}  // namespace qm
