#pragma once
// What the routes of the details, the covers and the texts share: the values they read
// from a JSON body and write into their answers, and the check that a body names a
// file of the library as it is now.

#include "base/json_text.h"
#include "library/file_details.h"
#include "library/library_service.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::library {

// A whole number in [low, high]; one written with a fraction part, even .0, is not one.
std::optional<int64_t> whole_number(const Json& object, const char* key, int64_t low, int64_t high);
// A string of well-formed UTF-8 of at most `max_bytes`; null otherwise.
const std::string* text_in(const Json& object, const char* key, size_t max_bytes);
// The body's "path" (no longer than the system's longest, base/paths.h), "size" and
// "modified", as "/file_details" gives them.
struct NamedFile {
    std::string path;
    FileDetail detail;
};
std::optional<NamedFile> named_file_in(const Json& body);
// Whether the details are ready and hold `file` with that size and time, and the file
// lies under the roots.
bool is_current(const DetailsNow& now, const NamedFile& file);

void append_number(std::string& out, int64_t value);
void append_string(std::string& out, std::string_view text);
// Writes the answer's "library" and "state" members but for the ready state, then
// returns false; returns true and writes nothing when the details are ready.
bool append_unready(std::string& out, const DetailsNow& now);

}  // namespace qm::library
