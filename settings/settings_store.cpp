#include "settings/settings_store.h"

#include "platform/platform.h"
#include "shell/app.h"

#include <string>
#include <unordered_map>

namespace qm::settings {

Json default_config()
{
    Json config = Json::object();
    config["root_paths"] = Json::array();
    config["favorites"] = Json::array();
    config["last_read"] = "";
    config["dark_mode"] = false;
    return config;
}

void apply_settings_text(Json& config, std::string_view text)
{
    auto parsed = parse_json_document(text);
    if (!parsed || !parsed->is_object()) {
        return;
    }
    // A key of the record is found among its own members, which are few; any other key
    // is new, since a parsed object holds each key once, and goes to the end without the
    // search by which the record's own insertion would make a large file quadratic.
    std::unordered_map<std::string, size_t> known;
    for (const auto& [key, value] : config.items()) {
        known.emplace(key, known.size());
    }
    auto& members = static_cast<Json::object_t::Container&>(config.get_ref<Json::object_t&>());
    for (auto& [key, value] : parsed->get_ref<Json::object_t&>()) {
        if (auto found = known.find(key); found != known.end()) {
            members[found->second].second = std::move(value);
        } else {
            members.emplace_back(key, std::move(value));
        }
    }
}

void load_config(App& app)
{
    std::error_code error;
    if (!std::filesystem::exists(app.locations.config_file, error)) {
        return;
    }
    std::string text;
    try {
        text = platform::read_whole_file(app.locations.config_file);
    } catch (const platform::SystemError&) {
        return;  // an unreadable file leaves the defaults standing
    }
    std::lock_guard lock(app.shared.data_lock);
    apply_settings_text(app.shared.current_config, text);
}

void save_config(App& app)
{
    std::lock_guard lock(app.shared.data_lock);
    try {
        platform::replace_file_atomically(app.locations.config_file,
                                          json_text(app.shared.current_config, JsonStyle::File));
    } catch (const platform::SystemError&) {
        // Not saved; the record in memory is still right and the next save writes it.
    }
}

}  // namespace qm::settings
