#include "reading/reading_routes.h"

#include "base/paths.h"
#include "base/text.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qm::reading {

namespace {

constexpr std::array<std::string_view, 3> zoom_modes{"auto", "page-width", "page-fit"};
constexpr double min_scale = 0.1;
constexpr double max_scale = 10;
// Page numbers are counted in a PDF's page tree, whose counts are 32-bit in practice.
constexpr int64_t max_pages = std::numeric_limits<int32_t>::max();

http::Response bad_request()
{
    return http::Response::text(400, "Bad Request");
}

// A path as the library gives it: UTF-8 text naming a file whose name ends in ".pdf",
// the same rule by which the scan finds documents. A NUL, or more than the system's
// longest path, could name no file at all.
bool names_a_document(std::string_view path)
{
    return is_valid_utf8(path) && path.find('\0') == std::string_view::npos &&
           ends_with_ascii_case_blind(path, ".pdf") && fits_a_path(path);
}

// The object's "path" when it names a document.
const std::string* path_in(const Json& object)
{
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find("path");
    if (it == object.end() || !it->is_string() || !names_a_document(it->get_ref<const std::string&>())) {
        return nullptr;
    }
    return &it->get_ref<const std::string&>();
}

// A whole number in [low, high]; a number with a fraction part, even .0, is not one,
// as the page's JSON never writes one.
std::optional<int64_t> whole_number(const Json& object, const char* key, int64_t low, int64_t high)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(high)) {
        return std::nullopt;
    }
    const int64_t value = it->get<int64_t>();
    return value >= low && value <= high ? std::optional(value) : std::nullopt;
}

std::optional<double> real_number(const Json& object, const char* key, double low, double high)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    const double value = it->get<double>();
    return value >= low && value <= high ? std::optional(value) : std::nullopt;
}

std::optional<std::variant<std::string, double>> zoom_in(const Json& object)
{
    auto it = object.find("zoom");
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        const auto& mode = it->get_ref<const std::string&>();
        for (std::string_view known : zoom_modes) {
            if (mode == known) {
                return mode;
            }
        }
        return std::nullopt;
    }
    if (auto scale = real_number(object, "zoom", min_scale, max_scale)) {
        return *scale;
    }
    return std::nullopt;
}

// The position an object describes, when every member is there and in its range.
// Members the page may add later are passed over.
std::optional<Position> position_in(const Json& object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto pages = whole_number(object, "pages", 1, max_pages);
    if (!pages) {
        return std::nullopt;
    }
    auto page = whole_number(object, "page", 1, *pages);
    auto zoom = zoom_in(object);
    auto top = real_number(object, "top", 0, 1);
    auto rotation = whole_number(object, "rotation", 0, 270);
    if (!page || !zoom || !top || !rotation || *rotation % 90 != 0) {
        return std::nullopt;
    }
    return Position{*page, *pages, std::move(*zoom), *top, *rotation};
}

// The position's members, as the answers give them.
Json position_json(const Position& position, int64_t updated_ms)
{
    Json out = Json::object();
    out["page"] = position.page;
    out["pages"] = position.pages;
    std::visit([&](const auto& zoom) { out["zoom"] = zoom; }, position.zoom);
    out["top"] = position.top;
    out["rotation"] = position.rotation;
    out["updated"] = updated_ms;
    return out;
}

// The batch a /save_positions body holds, every entry checked.
std::optional<std::vector<PositionOf>> batch_in(const Json& body)
{
    if (!body.is_object()) {
        return std::nullopt;
    }
    auto it = body.find("positions");
    if (it == body.end() || !it->is_array() || it->empty() || it->size() > max_batch) {
        return std::nullopt;
    }
    std::vector<PositionOf> batch;
    batch.reserve(it->size());
    for (const Json& entry : *it) {
        const std::string* path = path_in(entry);
        auto position = position_in(entry);
        if (path == nullptr || !position) {
            return std::nullopt;
        }
        batch.push_back(PositionOf{*path, std::move(*position)});
    }
    return batch;
}

}  // namespace

http::Response get_position(ReadingStore& store, const http::Request& request)
{
    const std::string path = request.param("path");
    if (!names_a_document(path)) {
        return bad_request();
    }
    const auto reading = store.find(path);
    return http::Response::json(
        Json{{"status", "ok"}, {"position", reading ? position_json(reading->position, reading->updated_ms) : Json()}});
}

http::Response save_positions(ReadingStore& store, const http::Request& request)
{
    auto batch = batch_in(request.json);
    if (!batch) {
        return bad_request();
    }
    store.save(*batch);
    return http::Response::status_answer("saved");
}

http::Response get_history(ReadingStore& store, const http::Request& request)
{
    const auto limit = request.count_param("limit", default_history_limit, max_history_limit);
    if (!limit) {
        return bad_request();
    }
    std::optional<int64_t> before;
    if (const std::string given = request.param("before"); !given.empty()) {
        const auto number = decimal_number(given);
        if (!number) {
            return bad_request();
        }
        before = static_cast<int64_t>(std::min<uint64_t>(*number, std::numeric_limits<int64_t>::max()));
    }
    const HistoryPage page = store.history(*limit, before);
    Json history = Json::array();
    for (const Reading& reading : page.readings) {
        Json entry = position_json(reading.position, reading.updated_ms);
        entry["path"] = reading.path;
        history.push_back(std::move(entry));
    }
    return http::Response::json(Json{{"status", "ok"},
                                     {"history", std::move(history)},
                                     {"more", page.more},
                                     {"next", page.more ? Json(page.readings.back().place) : Json()}});
}

http::Response remove_history(ReadingStore& store, const http::Request& request)
{
    const std::string* path = path_in(request.json);
    if (path == nullptr) {
        return bad_request();
    }
    store.remove(*path);
    return http::Response::status_answer("removed");
}

http::Response clear_history(ReadingStore& store, const http::Request& request)
{
    if (!request.json.is_object()) {
        return bad_request();
    }
    store.clear();
    return http::Response::status_answer("cleared");
}

}  // namespace qm::reading
