#pragma once
// A published library: what the page is given and the index file keeps.

#include "base/json_text.h"
#include "library/compact_library.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qm::library {

// A scan's result, or whatever value the index file held, which need not be a library
// at all; either way it is written out as the same text. Never changed once made, so
// that a holder may write it out without any lock.
class PublishedLibrary {
public:
    explicit PublishedLibrary(CompactLibrary library);
    // A value read from the index file: kept compact when it has the scan's shape.
    explicit PublishedLibrary(Json value);

    // A value counts as present unless it is null, false, 0, or an empty text, object
    // or array; a scan's library always is.
    bool is_present() const;
    // Whether it has the scan's shape, and so a packed form (unless a text holds a NUL).
    bool is_compact() const;
    // The scan's form, when it has it; null otherwise.
    const CompactLibrary* compact() const;

    // The length of the answer form's text, and the text in `style`: `drain`, when
    // given, takes it a block at a time, as CompactLibrary::write_text hands it.
    uint64_t answer_length() const;
    void write_text(std::string& out, JsonStyle style, const CompactLibrary::Drain& drain = {}) const;
    // The packed form the page reads (see packed_library.h); nullopt when it has none.
    [[nodiscard]] std::optional<std::string> packed() const;

private:
    std::variant<Json, CompactLibrary> value_;
};

// The answer when there is neither a result nor a readable index file.
const Json& empty_library();

}  // namespace qm::library
