#pragma once
// Reading the index file's text back into the library it holds.

#include "library/library_result.h"

#include <optional>
#include <string_view>

namespace qm::library {

// The library that an index file's `text` holds: compact when its value has the scan's
// own shape, that value as it is otherwise; nullopt when the text is not one whole,
// strict JSON document (a byte-order mark, invalid UTF-8, a cut or broken text).
std::optional<LibraryValue> load_library(std::string_view text);

// A value read from the index file: compact when it has the scan's shape, as it is otherwise.
LibraryValue library_from_value(Json value);

}  // namespace qm::library
