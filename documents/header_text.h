#pragma once
// Small pieces of reading HTTP header values.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qm::documents {

// Without the blanks (spaces and tabs) around it, as header syntax allows.
inline std::string_view trim_blanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A run of decimal digits and nothing else. A value too large to hold reads as the
// largest one, which lies past the end of any file.
inline std::optional<uint64_t> decimal_number(std::string_view digits)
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
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    return value;
}

}  // namespace qm::documents
