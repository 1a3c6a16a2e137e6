#pragma once

#include "base/json_text.h"

#include <cstdint>
#include <string>

namespace qm::library {

// The state of the current or last scan.
struct ScanStatus {
    bool is_scanning = false;
    int64_t total_files = 0;
    std::string current_file;
    bool done = false;

    Json to_json() const
    {
        return Json{{"is_scanning", is_scanning},
                    {"total_files", total_files},
                    {"current_file", current_file},
                    {"done", done}};
    }
};

}  // namespace qm::library
