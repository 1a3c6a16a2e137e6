#include "library/index_loader.h"

#include "library/library_reader.h"

namespace qm::library {

std::optional<PublishedLibrary> load_library(std::string_view text)
{
    if (auto library = read_library_text(text)) {
        return PublishedLibrary(std::move(*library));
    }
    // Any other text is read as a value, which is still a library in the scan's shape
    // when the text only gave one of its members twice.
    auto value = parse_json_document(text);
    if (!value) {
        return std::nullopt;
    }
    return PublishedLibrary(std::move(*value));
}

}  // namespace qm::library
