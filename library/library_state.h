#pragma once

namespace qm::library {

// State of the library subsystem besides what data_lock guards.
struct LibraryState {};

}  // namespace qm::library
