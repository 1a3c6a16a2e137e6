/*
 * Trims, compares and parses text byte by byte, without the locale; bytes of 0x80 and above are
 * never changed. Trimming copies nothing, so its result lives only as long as the caller's
 * characters.
 */
#include "base/text.h"

#include <algorithm>
#include <limits>

namespace qm {

namespace {

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
    return out;
}

bool equal_ascii_case_blind(std::string_view a, std::string_view b)
{
    // With both ends given, texts of different lengths compare unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool ends_with_ascii_case_blind(std::string_view text, std::string_view ending)
{
    // The size check must come first: without it the subtraction would wrap and substr would
    // throw.
    return text.size() >= ending.size() && equal_ascii_case_blind(text.substr(text.size() - ending.size()), ending);
}

std::optional<uint64_t> decimal_number(std::string_view digits)
{
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying: 1844674407370955161 still takes a 5, giving the
        // largest value, but a 6 saturates. Once there it stays, while later characters are still
        // checked.
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    return value;
}

bool starts_with_byte_order_mark(std::string_view text)
{
    return text.starts_with("\xEF\xBB\xBF");
}

}  // namespace qm
