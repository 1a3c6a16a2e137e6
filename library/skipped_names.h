#pragma once

#include <cstdint>

namespace qm::library {

// Names a scan left out because they are not valid UTF-8: PDF files, and folders
// (each with everything below it).
struct SkippedNames {
    int64_t files = 0;
    int64_t folders = 0;
};

}  // namespace qm::library
