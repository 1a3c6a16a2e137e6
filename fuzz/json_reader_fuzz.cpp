// Fuzzes the strict JSON reader: whatever the bytes, it returns in bounded stack and
// time, what it reads is written and read back unchanged in both text forms, and it
// agrees with the JSON library's own reader wherever that one is strict.

#include "base/json_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The deepest nesting of brackets outside strings; enough to tell whether the text
// goes beyond the reader's depth.
size_t bracket_depth(std::string_view text)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = qm::parse_json_document(text);
    if (value) {
        for (auto style : {qm::JsonStyle::Answer, qm::JsonStyle::File}) {
            const std::string written = qm::json_text(*value, style);
            const auto again = qm::parse_json_document(written);
            require(again.has_value());
            require(qm::json_text(*again, style) == written);
        }
    }
    // The library's own reader inserts object members by a linear search, so it is
    // asked only about texts of a modest size.
    if (size > 8192) {
        return 0;
    }
    const qm::Json expected = qm::Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                              /*ignore_comments=*/false);
    if (value) {
        require(!expected.is_discarded());
        require(qm::json_text(*value, qm::JsonStyle::File) == qm::json_text(expected, qm::JsonStyle::File));
    } else if (!expected.is_discarded()) {
        // Where the library takes what the program refuses, the program's stricter
        // rules are the reason: a byte-order mark, a NUL byte or nesting too deep.
        require(text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos ||
                bracket_depth(text) > qm::max_json_depth);
    }
    return 0;
}
