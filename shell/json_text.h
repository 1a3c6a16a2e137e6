#pragma once
// The two text forms in which the program writes JSON, and the one way it reads it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qm {

using Json = nlohmann::ordered_json;

enum class JsonStyle {
    // HTTP answers: members sorted by key, no white space, everything outside
    // ASCII (and U+007F) as \uXXXX with lower-case hex, a line break at the end.
    Answer,
    // The settings and index files: members in insertion order, ", " and ": "
    // between tokens, UTF-8 characters as themselves, one line, no line break.
    File,
};

std::string json_text(const Json& value, JsonStyle style);
void append_json_text(std::string& out, const Json& value, JsonStyle style);
// Appends `text` as the inside of a JSON string in `style`, without the quotes, so that
// a text made of several pieces can be written piece by piece.
void append_json_string_content(std::string& out, std::string_view text, JsonStyle style);

// Parses one whole JSON document. A UTF-8 byte-order mark, invalid UTF-8, trailing
// garbage or anything else that is not strict JSON gives nullopt.
std::optional<Json> parse_json_document(std::string_view text);

}  // namespace qm
