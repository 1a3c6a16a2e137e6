#pragma once
// The limits the system sets on the process.

#include <cstddef>

namespace qm::platform {

// Raises the number of descriptors (files and sockets) the process may hold open to
// the most the system lets it have, and returns the number now in force (the old one
// when it cannot be raised). Throws SystemError when the limit cannot be read; where
// the system sets no such limit, returns a large number.
std::size_t raise_open_file_limit();

}  // namespace qm::platform
