#pragma once
// Reading a library back from its file form.

#include "library/compact_library.h"

#include <optional>
#include <string_view>

namespace qm::library {

// The library that `text`, a whole JSON document, is when it spells a value of
// library_shape.h's shape, member order included, with no member given twice (each
// file's path ending with its name); nullopt for any other text, valid JSON or not.
// Any JSON white space and escapes are taken, as the strict parser takes them; the
// file form's own text is read quickest.
std::optional<CompactLibrary> read_library_text(std::string_view text);

}  // namespace qm::library
