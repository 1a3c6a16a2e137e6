#pragma once
// Paths as long as the longest the system takes (platform::path_limit()) and one past
// it, in ASCII, where bytes and UTF-16 units count alike.

#include "platform/limits.h"

#include <string>

namespace qm::testing {

// "/", then "a"s, then `ending`: the longest path the system takes.
inline std::string longest_path(const std::string& ending = ".pdf")
{
    return "/" + std::string(platform::path_limit().longest - 1 - ending.size(), 'a') + ending;
}

// One unit longer than longest_path().
inline std::string path_past_the_longest(const std::string& ending = ".pdf")
{
    return "/a" + longest_path(ending).substr(1);
}

}  // namespace qm::testing
