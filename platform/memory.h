#pragma once
// The process's use of memory.

namespace qm::platform {

// Hands the heap's free pages back to the system, so that memory freed by a large
// value (a replaced library, say) stops counting as the program's own. Where the
// allocator does that by itself, this does nothing.
void return_free_memory();

}  // namespace qm::platform
