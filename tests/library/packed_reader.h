#pragma once
// Reads the packed form of "/get_library" back into the JSON value that "/get_result"
// answers for the same library, so that a test compares the two answers whole.

#include "base/json_text.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::testing {

// The value that `body` packs; nullopt when it does not hold together or holds a text
// that is not valid UTF-8.
inline std::optional<Json> unpacked_library(std::string_view body)
{
    size_t at = 0;
    bool whole = true;
    const auto next = [&](size_t count) {
        std::vector<int32_t> values(count);
        if (body.size() - at < 4 * count) {
            whole = false;
            return values;
        }
        std::memcpy(values.data(), body.data() + at, 4 * count);  // the tests run little-endian
        at += 4 * count;
        return values;
    };
    const auto header = next(8);
    if (!whole || std::string_view(body.data(), 4) != "QMPL" || header[1] != 1) {
        return std::nullopt;
    }
    const auto count = [&](int k) { return static_cast<size_t>(header[k]); };
    const auto depths = next(count(2));
    const auto node_places = next(count(2));
    const auto prefixes = next(count(3));
    const auto folders = next(count(3));
    const auto flat_names = next(count(4));
    const auto flat_places = next(count(4));
    if (!whole || body.size() != at + count(5) + count(6) + count(7)) {
        return std::nullopt;
    }
    const std::string_view runs = body.substr(at, count(5));
    std::string_view run_texts[2] = {body.substr(at + count(5), count(6)), body.substr(at + count(5) + count(6))};
    std::vector<std::string> texts;
    for (const char run : runs) {
        std::string_view& from = run_texts[run == 0 ? 0 : 1];
        const size_t end = from.find('\0');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        texts.emplace_back(from.substr(0, end));
        from.remove_prefix(end + 1);
        // The page decodes the texts as UTF-8, which must leave nothing to replace.
        const auto read_back = parse_json_document(json_text(Json(texts.back()), JsonStyle::File));
        if (!read_back || *read_back != texts.back()) {
            return std::nullopt;
        }
    }
    if (!run_texts[0].empty() || !run_texts[1].empty()) {
        return std::nullopt;
    }
    const auto text = [&](int32_t number) { return texts.at(static_cast<size_t>(number)); };
    const auto path = [&](int32_t place, const std::string& name) {
        return text(prefixes.at(static_cast<size_t>(place))) + name;
    };

    // The nodes in preorder: each one goes into the children of the open folder one
    // level above it.
    Json root = {{"children", Json::array()}, {"name", "root"}, {"path", ""}, {"type", "folder"}};
    std::vector<Json*> open{&root};
    for (size_t node = 1; node < depths.size(); ++node) {
        const auto depth = static_cast<size_t>(depths[node]);
        if (depth + 1 > open.size()) {
            return std::nullopt;
        }
        open.resize(depth + 1);
        Json& children = (*open.back())["children"];
        const std::string name = text(static_cast<int32_t>(node));
        if (node_places[node] >= 0) {
            children.push_back({{"name", name}, {"path", path(node_places[node], name)}, {"type", "file"}});
        } else {
            children.push_back({{"children", Json::array()}, {"name", name}, {"type", "folder"}});
            open.push_back(&children.back());
        }
    }
    Json flat = Json::array();
    for (size_t k = 0; k < flat_names.size(); ++k) {
        const std::string name = text(flat_names[k]);
        flat.push_back({{"f", text(folders.at(static_cast<size_t>(flat_places[k])))}, {"n", name}, {"p", path(flat_places[k], name)}});
    }
    return Json{{"flat", std::move(flat)}, {"tree", std::move(root)}};
}

}  // namespace qm::testing
