#include "settings/settings_store.h"

#include "base/paths.h"
#include "platform/platform.h"

#include <cstdio>
#include <optional>
#include <set>
#include <unordered_map>

namespace qm::settings {

namespace {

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

}  // namespace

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

std::vector<std::string> configured_roots(const Json& config)
{
    std::vector<std::string> roots;
    auto it = config.find("root_paths");
    if (it == config.end() || !it->is_array()) {
        return roots;
    }
    for (const Json& root : *it) {
        if (root.is_string()) {
            roots.push_back(root.get<std::string>());
        }
    }
    return roots;
}

SettingsStore::SettingsStore(std::mutex& data_lock, std::filesystem::path file)
    : data_lock_(data_lock), file_(std::move(file)), record_(default_config())
{
}

void SettingsStore::load()
{
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
        return;
    }
    std::string text;
    try {
        text = platform::read_whole_file(file_);
    } catch (const platform::SystemError&) {
        return;  // an unreadable file leaves the defaults standing
    }
    std::lock_guard lock(data_lock_);
    apply_settings_text(record_, text);
}

Json SettingsStore::record() const
{
    std::lock_guard lock(data_lock_);
    return record_;
}

std::vector<std::string> SettingsStore::roots_while_locked() const
{
    return configured_roots(record_);
}

void SettingsStore::change(const std::function<void(Json& record)>& edit)
{
    {
        std::lock_guard lock(data_lock_);
        edit(record_);
    }
    save();
}

RootsChange SettingsStore::replace_roots(std::vector<std::string> roots, const std::function<void()>& also)
{
    const std::set<std::string> sent(roots.begin(), roots.end());
    {
        std::lock_guard lock(data_lock_);
        Json& stored = record_["root_paths"];
        if (stored_root_set(stored) == sent) {
            return RootsChange::Same;
        }
        stored = Json(std::move(roots));
        if (also) {
            also();
        }
    }
    save();
    return RootsChange::Replaced;
}

void SettingsStore::save()
{
    std::lock_guard lock(data_lock_);
    try {
        platform::replace_file_atomically(file_, json_text(record_, JsonStyle::File));
    } catch (const platform::SystemError& failure) {
        // Not saved; the record in memory is still right and the next save writes it.
        // One write of the whole line, so that no other thread's line cuts it.
        const std::string line = "quillmere: the settings could not be saved in " + utf8_of(file_) + ": " +
                                 failure.what() + "; the next change saves them again\n";
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace qm::settings
