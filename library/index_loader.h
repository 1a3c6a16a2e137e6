#pragma once
// Reading the index file's text back into the library it holds.

#include "library/published_library.h"

#include <optional>
#include <string_view>

namespace qm::library {

// The library that an index file's `text` holds: compact when its value has the scan's
// own shape, that value as it is otherwise; nullopt when the text is not one whole,
// strict JSON document (a byte-order mark, invalid UTF-8, a cut or broken text).
std::optional<PublishedLibrary> load_library(std::string_view text);

}  // namespace qm::library
