/*
 * Decodes percent escapes in a single pass from left to right, with hex digits read by one shared
 * helper. Decoded output is never scanned again, so "%2541" becomes "%41" and not "A". Malformed
 * escapes are copied as they stand, so decoding has no failure to report.
 */
#include "base/escapes.h"

#include "base/utf8.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qm {

namespace {

// The number that the `count` hex digits at `at` write; nullopt when fewer are there.
std::optional<uint32_t> hex_number(std::string_view text, size_t at, size_t count)
{
    // The first test keeps the unsigned subtraction in the second from wrapping round to a huge
    // number.
    if (at > text.size() || text.size() - at < count) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text.substr(at, count)) {
        const int digit = hex_digit_value(c);
        if (digit < 0) {
            return std::nullopt;
        }
        // For "2F" the value goes from 2 to 2 * 16 + 15 = 47.
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

bool is_surrogate(uint32_t code_point)
{
    return code_point >= 0xD800 && code_point < 0xE000;
}

}  // namespace

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decoded(std::string_view text, Plus plus)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '+' && plus == Plus::Blank) {
            out += ' ';
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // A "%u" without four hex digits falls through to the copy at the end: the "%" is kept and
        // the "u" is then read as plain text.
        if (at + 1 < text.size() && text[at + 1] == 'u') {
            if (const auto code_point = hex_number(text, at + 2, 4)) {
                if (!is_surrogate(*code_point)) {
                    std::array<char, 4> bytes{};
                    out.append(bytes.data(), write_utf8(bytes.data(), *code_point));
                }
                // Skips "uXXXX"; the loop's own step passes the "%". This happens for a surrogate
                // too, which therefore vanishes whole.
                at += 5;
                continue;
            }
        } else if (const auto byte = hex_number(text, at + 1, 2)) {
            out += static_cast<char>(*byte);
            at += 2;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace qm
