/*
 * Turns values from a request's JSON body into checked ones and writes pieces of JSON answers as
 * text. The readers answer a missing, mistyped or out-of-range value with null or nullopt, and
 * named_file_in combines them into a path with its size and time. is_current then compares that
 * with a library snapshot, while the append functions add to the caller's string.
 */
#include "library/route_values.h"

#include "base/paths.h"
#include "base/utf8.h"

#include <cstdio>
#include <limits>

namespace qm::library {

std::optional<int64_t> whole_number(const Json& object, const char* key, int64_t low, int64_t high)
{
    auto it = object.find(key);
    // An unsigned value is compared before the conversion: 9223372036854775808 would wrap to the
    // lowest int64_t, which the range for "modified" admits.
    if (it == object.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(high))) {
        return std::nullopt;
    }
    const int64_t value = it->get<int64_t>();
    return value >= low && value <= high ? std::optional(value) : std::nullopt;
}

// The pointer returned points into `object`, so it holds only while that value lives unchanged.
const std::string* text_in(const Json& object, const char* key, size_t max_bytes)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return nullptr;
    }
    const auto& text = it->get_ref<const std::string&>();
    return text.size() <= max_bytes && is_valid_utf8(text) ? &text : nullptr;
}

std::optional<NamedFile> named_file_in(const Json& body)
{
    constexpr int64_t any = std::numeric_limits<int64_t>::max();
    const std::string* path = text_in(body, "path", std::numeric_limits<size_t>::max());
    auto size = whole_number(body, "size", 0, any);
    auto modified = whole_number(body, "modified", std::numeric_limits<int64_t>::min(), any);
    if (path == nullptr || !fits_a_path(*path) || !size || !modified) {
        return std::nullopt;
    }
    return NamedFile{*path, FileDetail{*size, *modified}};
}

bool is_current(const DetailsNow& now, const NamedFile& file)
{
    if (now.state != DetailsState::Ready || !now.under_roots(file.path)) {
        return false;
    }
    const auto index = now.details->find(file.path);
    // A file whose details are unknown is never current, even when both sides are equal.
    return index && (*now.details)[*index].is_known() && (*now.details)[*index] == file.detail;
}

void append_number(std::string& out, int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters and the terminating NUL.
    char text[24];
    const int length = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    out.append(text, static_cast<size_t>(length));
}

void append_string(std::string& out, std::string_view text)
{
    out += '"';
    append_json_string_content(out, text, JsonStyle::Answer);
    out += '"';
}

// Appends bare members, so the caller writes the braces; true means Ready, with nothing appended.
bool append_unready(std::string& out, const DetailsNow& now)
{
    switch (now.state) {
    case DetailsState::None:
        out += R"("library":null,"state":"none")";
        return false;
    case DetailsState::Gathering:
        out += R"("library":)";
        append_string(out, now.library_token);
        out += R"(,"state":"gathering")";
        return false;
    case DetailsState::Ready:
        break;
    }
    return true;
}

}  // namespace qm::library
