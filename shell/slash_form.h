#pragma once

#include <algorithm>
#include <string>

namespace qm {

// Path text in which every backslash has become a forward slash: the form of the
// roots the page sends and of the folder dialog's answer. Paths read from the disk
// convert only the platform's own separator (see the scan).
inline std::string slash_form(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace qm
