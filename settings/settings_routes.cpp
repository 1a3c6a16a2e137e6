#include "settings/settings_routes.h"

#include "platform/memory.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/slash_form.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::settings {

namespace {

http::Response bad_request()
{
    return http::Response::text(400, "Bad Request");
}

// The body's "path" when it is a text; any other request is refused before it changes anything.
const std::string* path_of(const http::Request& request)
{
    if (!request.json.is_object()) {
        return nullptr;
    }
    auto it = request.json.find("path");
    return it != request.json.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The page's roots in slash form, or nullopt when "paths" is present but not an array of texts.
std::optional<std::vector<std::string>> roots_of(const http::Request& request)
{
    std::vector<std::string> roots;
    if (!request.json.is_object()) {
        return std::nullopt;
    }
    auto it = request.json.find("paths");
    if (it == request.json.end()) {
        return roots;
    }
    if (!it->is_array()) {
        return std::nullopt;
    }
    for (const Json& element : *it) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        roots.push_back(slash_form(element.get<std::string>()));
    }
    return roots;
}

// The distinct texts of a stored root list; nullopt when a hand-edited file gave it a
// shape the page never sends, so that any list from the page replaces it.
std::optional<std::set<std::string>> stored_root_set(const Json& stored)
{
    if (!stored.is_array()) {
        return std::nullopt;
    }
    std::set<std::string> roots;
    for (const Json& element : stored) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        roots.insert(element.get<std::string>());
    }
    return roots;
}

// The routes that change the record by the body's "path": the change is made in one
// critical section and the record saved after the lock is released.
template <class Change>
http::Response change_by_path(App& app, const http::Request& request, Change change)
{
    const std::string* path = path_of(request);
    if (path == nullptr) {
        return bad_request();
    }
    {
        std::lock_guard lock(app.shared.data_lock);
        change(app.shared.current_config, *path);
    }
    save_config(app);
    return http::Response::status_answer("ok");
}

}  // namespace

http::Response get_init_data(App& app, const http::Request&)
{
    Json answer = Json::object();
    {
        std::lock_guard lock(app.shared.data_lock);
        const Json& config = app.shared.current_config;
        answer["paths"] = config.value("root_paths", Json());
        answer["favorites"] = config.value("favorites", Json());
        answer["last_read"] = config.value("last_read", Json());
        answer["dark_mode"] = config.value("dark_mode", Json());
    }
    return http::Response::json(answer);
}

http::Response save_preferences(App& app, const http::Request& request)
{
    if (!request.json.is_object()) {
        return bad_request();
    }
    if (auto it = request.json.find("dark_mode"); it != request.json.end()) {
        std::lock_guard lock(app.shared.data_lock);
        app.shared.current_config["dark_mode"] = *it;
    }
    save_config(app);
    return http::Response::status_answer("saved");
}

http::Response toggle_favorite(App& app, const http::Request& request)
{
    return change_by_path(app, request, [](Json& config, const std::string& path) {
        Json& favorites = config["favorites"];
        // A hand-edited value that is not a list starts a new list.
        if (!favorites.is_array()) {
            favorites = Json::array();
        }
        auto& list = favorites.get_ref<Json::array_t&>();
        auto found = std::find(list.begin(), list.end(), Json(path));
        if (found != list.end()) {
            list.erase(found);
        } else {
            list.emplace_back(path);
        }
    });
}

http::Response set_last_read(App& app, const http::Request& request)
{
    return change_by_path(app, request, [](Json& config, const std::string& path) { config["last_read"] = path; });
}

http::Response update_paths(App& app, const http::Request& request)
{
    auto roots = roots_of(request);
    if (!roots) {
        return bad_request();
    }
    const std::set<std::string> sent(roots->begin(), roots->end());
    bool changed = false;
    std::shared_ptr<const library::LibraryValue> dropped;  // freed after the lock, since freeing a library takes a while
    {
        std::lock_guard lock(app.shared.data_lock);
        Json& stored = app.shared.current_config["root_paths"];
        if (stored_root_set(stored) != sent) {
            stored = Json(std::move(*roots));
            dropped = std::move(app.shared.cached_data);
            app.shared.cached_data = nullptr;
            changed = true;
        }
    }
    if (dropped) {
        dropped.reset();
        platform::return_free_memory();
    }
    if (changed) {
        save_config(app);
    }
    return http::Response::status_answer("saved");
}

}  // namespace qm::settings
