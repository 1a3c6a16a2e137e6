/*
 * Converts path text in memory only, without looking at the disk or resolving dots and doubled
 * slashes.
 */
#include "base/paths.h"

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
    // On a platform whose separator is already a slash nothing is replaced, so a\b stays a\b.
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

}  // namespace qm
