#pragma once
// The validators by which a browser that keeps a document can ask whether it
// changed: an entity tag and the HTTP form of the modification time.

#include "base/http.h"
#include "platform/readable_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::documents {

// A strong tag: the same file with the same size and modification time.
std::string entity_tag(const platform::FileFacts& facts);

// Seconds since the Unix epoch in the IMF-fixdate form, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(int64_t seconds);
// The IMF-fixdate form read back; the obsolete forms are not accepted.
[[nodiscard]] std::optional<int64_t> parse_http_date(std::string_view text);

using http::tag_list_matches;

}  // namespace qm::documents
