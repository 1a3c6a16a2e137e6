/*
 * Binds each address the server answers to the function that handles it and to the parts of the
 * program that function needs. The table is plain data: a row also says whether the route only
 * reads, who may call it and how its path is compared, and the handlers themselves hold no rules
 * of their own. The one row that does more is "/update_paths", which ties a change of the settings
 * to the library made from the old roots.
 */
#include "shell/routes.h"

#include "documents/document_routes.h"
#include "documents/folder_check.h"
#include "library/cover_routes.h"
#include "library/library_routes.h"
#include "library/page_text_routes.h"
#include "reading/reading_routes.h"
#include "settings/settings_routes.h"
#include "shell/page_routes.h"
#include "shell/program.h"
#include "shell/second_start.h"
#include "shell/watchdog.h"

namespace qm {

// Building the table calls no handler. Apart from the search budget, the handlers hold references
// into `program`, so they work on its live state at each request.
std::vector<http::Route> route_table(Program& program)
{
    using enum http::Method;
    using enum http::Effect;
    using http::Callers;
    using http::PathMatch;
    using http::Request;
    // These names are references, and a lambda that captures one by reference is bound to the
    // member of `program` itself, so the handlers stay valid after this function returns. `roots`
    // below is a true local and has to be captured by copy; by reference it would dangle.
    auto& settings = program.settings;
    auto& library = program.library;
    auto& reading = program.reading;
    auto& covers = program.covers;
    auto& texts = program.texts;
    const auto& page = program.page;
    // The roots the library scans, read under the lock it already holds.
    const library::LibraryService::RootsNow roots = [&settings] { return settings.roots_while_locked(); };
    // A row that names no effect, callers or match gets Acts, PageOnly and Exact, so a forgotten
    // field gives the stricter choice. A GET that starts something, such as "/start_scan" or
    // "/shutdown", has to stay Acts, because HEAD is answered for ReadOnly routes. "/" is compared
    // exactly and so does not take in the other paths.
    return {
        {"/static/", Get, [&page](const Request& r) { return static_file(page, r); }, ReadOnly, Callers::AnySite,
         PathMatch::Prefix},
        {"/", Get, [&page](const Request& r) { return home(page, r); }, ReadOnly, Callers::AnySite},
        {"/favicon.ico", Get, [&page](const Request& r) { return favicon(page, r); }, ReadOnly, Callers::AnySite},
        {"/heartbeat", Get, [&program](const Request& r) { return heartbeat(program.heartbeat, r); }, Acts},
        {"/get_init_data", Get, [&settings](const Request& r) { return settings::get_init_data(settings, r); },
         ReadOnly},
        {"/save_preferences", Post, [&settings](const Request& r) { return settings::save_preferences(settings, r); }},
        {"/toggle_favorite", Post, [&settings](const Request& r) { return settings::toggle_favorite(settings, r); }},
        {"/set_last_read", Post, [&settings](const Request& r) { return settings::set_last_read(settings, r); }},
        {"/browse_folder", Get, [&program](const Request& r) { return program.picker.browse(r); }, Acts},
        {"/update_paths", Post,
         [&settings, &library](const Request& r) {
             // The old roots' library goes with them; it is freed once the answer is made.
             // What was learned of the files left outside the roots is no longer served
             // from then on, and is removed in the background.
             library::Discarded dropped;
             // `dropped` is declared outside the callback so that the old library outlives the
             // call; released inside the callback, a large one would be freed while the data lock
             // is held.
             return settings::update_paths(settings,
                                           [&] {
                                               // Both calls expect the data lock to be held
                                               // already. It is not recursive, so nothing in this
                                               // callback may take it again. Under that one hold,
                                               // no other thread can see the new roots together
                                               // with the old library.
                                               dropped = library.take_result_while_locked();
                                               library.roots_changed_while_locked();
                                           },
                                           r);
         }},
        {"/start_scan", Get, [&library, roots](const Request& r) { return library::start_scan(library, roots, r); },
         Acts},
        {"/progress", Get, [&library](const Request& r) { return library::progress(library, r); }, ReadOnly},
        {"/get_result", Get, [&library](const Request& r) { return library::get_result(library, r); }, ReadOnly},
        {"/get_library", Get, [&library](const Request& r) { return library::get_library(library, r); }, ReadOnly},
        {"/file_details", Get,
         [&library, &covers](const Request& r) { return library::file_details(library, covers, r); }, ReadOnly},
        {"/save_file_details", Post,
         [&library, &covers](const Request& r) { return library::save_file_details(library, covers, r); }},
        {"/cover", Get, [&library, &covers](const Request& r) { return library::cover(library, covers, r); },
         ReadOnly},
        {"/save_file_text", Post,
         [&library, &covers, &texts](const Request& r) { return library::save_file_text(library, covers, texts, r); }},
        {"/text_status", Get,
         [&library, &texts](const Request& r) { return library::text_status(library, texts, r); }, ReadOnly},
        {"/search_text", Get,
         [&library, &texts, budget = program.search_budget](const Request& r) {
             // `budget` is the handler's own copy, so a search reads it without a lock.
             return library::search_text(library, texts, budget, r);
         },
         ReadOnly},
        {"/scan_notes", Get, [&library](const Request& r) { return library::scan_notes(library, r); }, ReadOnly},
        {"/open_pdf", Get, documents::open_pdf, ReadOnly},
        {"/get_position", Get, [&reading](const Request& r) { return reading::get_position(reading, r); }, ReadOnly},
        {"/save_positions", Post, [&reading](const Request& r) { return reading::save_positions(reading, r); }},
        {"/get_history", Get, [&reading](const Request& r) { return reading::get_history(reading, r); }, ReadOnly},
        {"/remove_history", Post, [&reading](const Request& r) { return reading::remove_history(reading, r); }},
        {"/clear_history", Post, [&reading](const Request& r) { return reading::clear_history(reading, r); }},
        {"/check_folder", Get, documents::check_folder, ReadOnly},
        {"/shutdown", Get, shutdown, Acts},
        {"/whoami", Get, whoami, ReadOnly},
    };
}

}  // namespace qm
