/*
 * Converts path text between the program's UTF-8 with forward slashes and the filesystem library's
 * paths, and measures text against the platform's path limit, decoding it only when its byte count
 * leaves the answer open.
 */
#include "base/paths.h"

#include "base/utf8.h"
#include "platform/limits.h"

#include <algorithm>
#include <filesystem>

namespace qm {

std::string with_forward_slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string separators_as_slashes(std::string path)
{
    constexpr char separator = std::filesystem::path::preferred_separator;
    if constexpr (separator != '/') {
        std::replace(path.begin(), path.end(), separator, '/');
    }
    return path;
}

std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool fits_a_path(std::string_view text)
{
    const platform::PathLimit limit = platform::path_limit();
    // UTF-8 never has fewer bytes than UTF-16 has units, so a text within the limit in bytes fits
    // under either unit without decoding.
    if (limit.unit == platform::PathUnit::Byte || text.size() <= limit.longest) {
        return text.size() <= limit.longest;
    }
    // A UTF-16 unit takes at most three bytes of UTF-8 (a code point beyond U+FFFF
    // takes four for its two units).
    if (text.size() > 3 * limit.longest) {
        return false;
    }
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    size_t units = 0;
    while (at < end) {
        const Utf8Item item = read_utf8(at, end);
        // The ill-formed mark is itself above 0xFFFF, so without the first test such bytes would
        // count as two units.
        units += item.code_point != Utf8Item::ill_formed && item.code_point > 0xFFFF ? 2 : 1;
        at += item.length;
    }
    return units <= limit.longest;
}

}  // namespace qm
