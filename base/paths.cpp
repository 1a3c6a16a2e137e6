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
    if constexpr (separator != '/') {
        std::replace(path.begin(), path.end(), separator, '/');
    }
    return path;
}

}  // namespace qm
