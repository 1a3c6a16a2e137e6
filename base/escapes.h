#pragma once
// Reading escaped text: hex digits, and percent-decoding as URLs and the HTTP
// library's header values use it.

#include <string>
#include <string_view>

namespace qm {

// The value of one hex digit (either case); -1 for any other byte.
int hex_digit_value(char c);

// What '+' stands for: itself, as in a path or a header value, or a blank, as in a
// query string.
enum class Plus { Itself, Blank };

// `text` with each "%XX" (two hex digits) replaced by that byte, and each "%uXXXX"
// (four hex digits, the form JavaScript's escape() writes) by the UTF-8 of that code
// point, a lone surrogate by nothing. A '%' without such digits after it stays. The
// result is bytes: "%FF" makes text that is not UTF-8, and "%00" a NUL.
std::string percent_decoded(std::string_view text, Plus plus);

}  // namespace qm
