#pragma once
// What a scan left out, as the program tells it on stderr.

#include "library/skipped_names.h"

#include <optional>
#include <string>

namespace qm::library {

// The line, ended by a line break, that tells what a scan left out; nullopt when nothing.
std::optional<std::string> skipped_names_line(const SkippedNames& skipped);

}  // namespace qm::library
