#pragma once
// Small rules of text that the program applies in many places: the blanks around
// header values, ASCII case, decimal numbers and the byte-order mark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Without the blanks (spaces and tabs) around it, as header syntax allows.
std::string_view trim_blanks(std::string_view text);

// A-Z become a-z; every other byte stays, so UTF-8 text stays UTF-8.
std::string ascii_lower(std::string_view text);

// Equal when A-Z and a-z are taken as the same letters, as header names, tokens and
// file extensions compare.
bool equal_ascii_case_blind(std::string_view a, std::string_view b);
bool ends_with_ascii_case_blind(std::string_view text, std::string_view ending);

// A run of decimal digits and nothing else. A value too large to hold reads as the
// largest one, which lies past the end of any file.
[[nodiscard]] std::optional<uint64_t> decimal_number(std::string_view digits);

// Whether the text begins with UTF-8's byte-order mark, which the program never
// writes and refuses wherever it reads a document of its own.
bool starts_with_byte_order_mark(std::string_view text);

}  // namespace qm
