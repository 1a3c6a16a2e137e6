#pragma once
// The two text forms in which the program writes JSON, and the one way it reads it.

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <cstddef>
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

// The deepest nesting of arrays and objects that parse_json_document accepts. Copying,
// comparing and writing a value recurse once per level, so no value deeper than this
// may exist; the program's own bodies and files stay far below it (a library read
// through its value holds two levels per folder).
inline constexpr size_t max_json_depth = 256;

// Sends the events of `text`, read as one whole, strict JSON document, to `handler` (a
// SAX handler of the JSON library); false when the text is not one or the handler stops.
// A byte-order mark is refused, since the program never writes one, and so is any NUL
// byte, which the library's reader would take for the end of the text.
template <class Handler>
[[nodiscard]] bool parse_json_events(std::string_view text, Handler& handler)
{
    if (starts_with_byte_order_mark(text) || text.find('\0') != std::string_view::npos) {
        return false;
    }
    return Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json, /*strict=*/true,
                           /*ignore_comments=*/false);
}

// Parses one whole JSON document in time linear in its length. A UTF-8 byte-order
// mark, invalid UTF-8, trailing garbage, nesting beyond max_json_depth or anything
// else that is not strict JSON gives nullopt. A key given twice in one object keeps
// its first place and takes its last value.
[[nodiscard]] std::optional<Json> parse_json_document(std::string_view text);

}  // namespace qm
