/*
 * Turns JSON values into text by walking them recursively and appending to one string handed down
 * through the calls, and parses text back into values. append_value picks the form by type and
 * passes strings and member names to append_string and integers and floats to append_number. The
 * style travels with every value and decides the separators, the member order and which characters
 * are escaped. Nothing is kept between calls, so an answer and a file can be written from the same
 * value without affecting each other.
 */
#include "shell/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace qm {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes exactly four digits, so `unit` must fit in 16 bits: higher bits would be dropped
// silently. Larger code points have to be split into two units first. 0xE9 gives the digits 0, 0,
// e, 9.
void append_u_escape(std::string& out, uint32_t unit)
{
    out += "\\u";
    out += hex_digits[(unit >> 12) & 0xF];
    out += hex_digits[(unit >> 8) & 0xF];
    out += hex_digits[(unit >> 4) & 0xF];
    out += hex_digits[unit & 0xF];
}

// Decodes one UTF-8 sequence at `text[i]`; returns its length, or 0 when the bytes
// there are not a valid, shortest-form sequence of a Unicode scalar value.
size_t decode_utf8(std::string_view text, size_t i, uint32_t& code_point)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t value = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, 0x80 to 0xBF are continuation bytes,
    // and 0xF5 and up would pass U+10FFFF; all of them end in the last branch and return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 and
        // then to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by sequence length; the first two entries are only padding, since the length is 2 to
    // 4 here. E0 80 80 decodes to 0, below the 0x800 that three bytes must reach, and is refused
    // as overlong. ED A0 80 gives 0xD800, a surrogate, and is refused too.
    static constexpr std::array<uint32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    code_point = value;
    return length;
}

// Bytes at or above 0x7F are looked at in both forms: the answer form escapes them,
// and the file form must check that they are UTF-8.
bool needs_work(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x7F;
}

// Writes the quotes as well as the content. Every pass of the loop either ends it or moves `i`
// forward by at least one byte, whatever the bytes are.
void append_string(std::string& out, std::string_view text, JsonStyle style)
{
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Runs of characters that need no escape are copied in one go.
        size_t run = i;
        while (run < text.size() && !needs_work(static_cast<unsigned char>(text[run]))) {
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        // The run may have reached the end, and then there is no byte left to look at below.
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        default: break;
        }
        // The other control characters have no short escape. In the file form 0x7F goes on to
        // decode_utf8, which accepts it as one byte, and it is copied unchanged.
        if (c < 0x20 || (c == 0x7F && style == JsonStyle::Answer)) {
            append_u_escape(out, c);
            ++i;
            continue;
        }
        // Bytes that are not valid UTF-8 must never make the text invalid JSON:
        // each such byte is written as U+FFFD.
        uint32_t code_point = 0;
        size_t length = decode_utf8(text, i, code_point);
        if (length == 0) {
            code_point = 0xFFFD;
            // Only the one bad byte is passed over, so decoding resumes at the very next one: E2
            // 82 followed by "a" gives two replacement characters and then the "a".
            length = 1;
        }
        if (style == JsonStyle::File) {
            // The length tells a replaced byte from a genuine U+FFFD in the text, which is three
            // bytes long and is copied from the source.
            if (code_point == 0xFFFD && length == 1) {
                out += "\xEF\xBF\xBD";
            } else {
                out.append(text.data() + i, length);
            }
        } else if (code_point >= 0x10000) {
            uint32_t v = code_point - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, code_point);
        }
        i += length;
    }
    out += '"';
}

void append_number(std::string& out, const Json& value)
{
    // A 64-bit integer takes at most 20 characters with its sign, so the conversion cannot run out
    // of room and its error code needs no check.
    std::array<char, 32> buffer{};
    std::to_chars_result result{};
    // Unsigned has to be tested first: the library's is_number_integer() is true for unsigned
    // values as well, and reading 2^63 or more as int64_t would turn it negative.
    if (value.is_number_unsigned()) {
        result = std::to_chars(buffer.begin(), buffer.end(), value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        result = std::to_chars(buffer.begin(), buffer.end(), value.get<int64_t>());
    } else {
        out += value.dump();  // the library writes floats in their shortest round-trip form
        return;
    }
    out.append(buffer.data(), result.ptr);
}

void append_value(std::string& out, const Json& value, JsonStyle style)
{
    const char* item_separator = style == JsonStyle::Answer ? "," : ", ";
    const char* key_separator = style == JsonStyle::Answer ? ":" : ": ";
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        const auto append_member = [&](const std::string& key, const Json& member) {
            if (!first) {
                out += item_separator;
            }
            first = false;
            append_string(out, key, style);
            out += key_separator;
            append_value(out, member, style);
        };
        // The object keeps insertion order and is const here, so iterators are sorted instead of
        // members. Keys compare byte by byte, which puts "Z" before "a". Inserting b=1 and then
        // a=2 gives {"a":2,"b":1} as an answer and {"b": 1, "a": 2} in a file.
        if (style == JsonStyle::Answer && value.size() > 1) {
            std::vector<Json::const_iterator> members;
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) {
                members.push_back(it);
            }
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return a.key() < b.key(); });
            for (const auto& it : members) {
                append_member(it.key(), it.value());
            }
        } else {
            for (auto it = value.begin(); it != value.end(); ++it) {
                append_member(it.key(), it.value());
            }
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += item_separator;
            }
            first = false;
            append_value(out, element, style);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        append_string(out, value.get_ref<const std::string&>(), style);
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        append_number(out, value);
        break;
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
        // Binary and discarded values have no JSON form; writing null keeps the surrounding text
        // valid.
        out += "null";
        break;
    }
}

}  // namespace

void append_json_text(std::string& out, const Json& value, JsonStyle style)
{
    append_value(out, value, style);
    // The line break is added here and not in append_value, which calls itself for nested values
    // and would put one after each of them.
    if (style == JsonStyle::Answer) {
        out += '\n';
    }
}

std::string json_text(const Json& value, JsonStyle style)
{
    std::string out;
    append_json_text(out, value, style);
    return out;
}

std::optional<Json> parse_json_document(std::string_view text)
{
    // The JSON library would skip a byte-order mark; the program's files never
    // carry one, so a file that does was written by something else.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return std::nullopt;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    // With exceptions off, a failed parse comes back as a discarded value; empty text ends here
    // too. The document "null" is valid, so it gives an optional that holds a null value, not
    // nullopt.
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace qm
