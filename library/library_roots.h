#pragma once
// The library's roots as the scan writes its files' paths, and whether a path lies under
// one of them: the scan writes a file's path as its root's normal path (normal_path) in
// slash form, one separator unless that path ends with one already (a file system's or a
// drive's top), and the names below. Names are compared as the platform compares them:
// regardless of case on Windows, byte for byte elsewhere.

#include <string>
#include <string_view>
#include <vector>

namespace qm::library {

class LibraryRoots {
public:
    LibraryRoots() = default;  // no root: no path lies under one
    explicit LibraryRoots(std::vector<std::string> roots);

    // Whether `path`, in slash form, lies below one of the roots (a root itself does not).
    [[nodiscard]] bool hold(std::string_view path) const;
    // The roots as they were given, in their order.
    const std::vector<std::string>& given() const { return given_; }

private:
    std::vector<std::string> given_;
    // What each root's paths begin with, lower-cased where the platform's names know no case.
    std::vector<std::string> starts_;
};

}  // namespace qm::library
