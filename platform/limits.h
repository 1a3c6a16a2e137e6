#pragma once
// The limits the system sets on the process and on the paths it takes.

#include <cstddef>

namespace qm::platform {

// Raises the number of descriptors (files and sockets) the process may hold open to
// the most the system lets it have, and returns the number now in force (the old one
// when it cannot be raised). Throws SystemError when the limit cannot be read; where
// the system sets no such limit, returns a large number.
std::size_t raise_open_file_limit();

// The longest path the system's file calls take, in the units it counts: bytes on
// Linux (PATH_MAX), UTF-16 code units on Windows (the extended-length form's limit).
// A longer text names no file there.
enum class PathUnit { Byte, Utf16 };
struct PathLimit {
    std::size_t longest;
    PathUnit unit;
};
PathLimit path_limit();

}  // namespace qm::platform
