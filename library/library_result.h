#pragma once
// The library result's rules shared by the library routes.

#include "shell/json_text.h"

namespace qm::library {

// A value counts as present unless it is null, false, 0, or an empty text, object or array.
bool is_present(const Json& value);

// The answer when there is neither a result nor a readable index file.
const Json& empty_library();

}  // namespace qm::library
