#pragma once
// Lower-casing for ordering names, the same on every platform.

#include <string>
#include <string_view>

namespace qm {

// The Unicode default full lower-case form of `text`, UTF-8 to UTF-8, so that
// comparing results byte by byte compares them code point by code point. One
// character may become several (İ becomes i and U+0307); a capital sigma becomes the
// final sigma when a cased letter comes before it and none after it, across
// case-ignorable characters (Final_Sigma). Language-tied rules never apply. Bytes
// that are not well-formed UTF-8 come through as they are and count, for a sigma's
// context, as a character that is neither cased nor case-ignorable. This is what
// ICU's root-locale lower-casing gives for the Unicode version of the table.
std::string lower_case_key(std::string_view text);

}  // namespace qm
