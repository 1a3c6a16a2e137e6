#pragma once
// Base64 in its standard alphabet with padding, as a browser's btoa() writes it.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

std::string base64_encoded(std::string_view bytes);

// The bytes `text` encodes; nullopt unless it is whole groups of four of the alphabet,
// padded with "=" only at the end and with no bits left over, so that every value has
// one text and a cut one is never taken for another.
[[nodiscard]] std::optional<std::string> base64_decoded(std::string_view text);

}  // namespace qm
