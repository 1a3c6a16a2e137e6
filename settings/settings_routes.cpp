#include "settings/settings_routes.h"

#include "base/paths.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qm::settings {

namespace {

http::Response bad_request()
{
    return http::Response::text(400, "Bad Request");
}

// The body's "path" when it is a text no longer than the system's longest path; any
// other request is refused before it changes anything.
const std::string* path_of(const http::Request& request)
{
    if (!request.json.is_object()) {
        return nullptr;
    }
    auto it = request.json.find("path");
    return it != request.json.end() && it->is_string() && fits_a_path(it->get_ref<const std::string&>())
               ? &it->get_ref<const std::string&>()
               : nullptr;
}

// The page's roots in slash form, or nullopt when "paths" is present but not an array of
// texts each no longer than the system's longest path.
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
        if (!element.is_string() || !fits_a_path(element.get_ref<const std::string&>())) {
            return std::nullopt;
        }
        roots.push_back(with_forward_slashes(element.get<std::string>()));
    }
    return roots;
}

// The routes that change the record by the body's "path": the change is made in one
// critical section and the record saved after the lock is released.
template <class Change>
http::Response change_by_path(SettingsStore& store, const http::Request& request, Change change)
{
    const std::string* path = path_of(request);
    if (path == nullptr) {
        return bad_request();
    }
    store.change([&](Json& record) { change(record, *path); });
    return http::Response::status_answer("ok");
}

}  // namespace

http::Response get_init_data(SettingsStore& store, const http::Request&)
{
    const Json record = store.record();
    Json answer = Json::object();
    answer["paths"] = record.value("root_paths", Json());
    answer["favorites"] = record.value("favorites", Json());
    answer["last_read"] = record.value("last_read", Json());
    answer["dark_mode"] = record.value("dark_mode", Json());
    return http::Response::json(answer);
}

http::Response save_preferences(SettingsStore& store, const http::Request& request)
{
    if (!request.json.is_object()) {
        return bad_request();
    }
    store.change([&](Json& record) {
        if (auto it = request.json.find("dark_mode"); it != request.json.end()) {
            record["dark_mode"] = *it;
        }
    });
    return http::Response::status_answer("saved");
}

http::Response toggle_favorite(SettingsStore& store, const http::Request& request)
{
    return change_by_path(store, request, [](Json& config, const std::string& path) {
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

http::Response set_last_read(SettingsStore& store, const http::Request& request)
{
    return change_by_path(store, request, [](Json& config, const std::string& path) { config["last_read"] = path; });
}

http::Response update_paths(SettingsStore& store, const std::function<void()>& roots_replaced,
                            const http::Request& request)
{
    auto roots = roots_of(request);
    if (!roots) {
        return bad_request();
    }
    store.replace_roots(std::move(*roots), roots_replaced);
    return http::Response::status_answer("saved");
}

}  // namespace qm::settings
