#include "library/library_roots.h"

#include "base/lower_case.h"
#include "base/paths.h"
#include "library/scan.h"
#include "platform/platform.h"

#include <algorithm>

namespace qm::library {

namespace {

bool names_know_no_case()
{
    return platform::path_style() == platform::PathStyle::Windows;
}

// `text` as its names are compared. A lower-cased prefix is the prefix of the lower-cased
// path: the prefix ends with a separator, which no case mapping reads past.
std::string compared_form(std::string_view text)
{
    return names_know_no_case() ? lower_case_key(text) : std::string(text);
}

}  // namespace

LibraryRoots::LibraryRoots(std::vector<std::string> roots) : given_(std::move(roots))
{
    for (const std::string& root : given_) {
        std::string start = separators_as_slashes(normal_path(root));
        // An empty root names no folder, and the scan finds nothing there.
        if (start.empty()) {
            continue;
        }
        if (start.back() != '/') {
            start += '/';
        }
        starts_.push_back(compared_form(start));
    }
}

bool LibraryRoots::hold(std::string_view path) const
{
    if (starts_.empty()) {
        return false;
    }
    const std::string compared = compared_form(path);
    return std::any_of(starts_.begin(), starts_.end(), [&](const std::string& start) {
        return compared.size() > start.size() && compared.starts_with(start);
    });
}

}  // namespace qm::library
