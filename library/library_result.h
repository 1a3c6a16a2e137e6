#pragma once
// The library result's rules shared by the library routes.

#include "library/compact_library.h"
#include "shell/json_text.h"

#include <variant>

namespace qm::library {

// A published library: a scan's result, or whatever value the index file held, which
// need not be a library at all.
using LibraryValue = std::variant<Json, CompactLibrary>;

// A value counts as present unless it is null, false, 0, or an empty text, object or array.
bool is_present(const Json& value);
bool is_present(const LibraryValue& value);

// The answer when there is neither a result nor a readable index file.
const Json& empty_library();

}  // namespace qm::library
