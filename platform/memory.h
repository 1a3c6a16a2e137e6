#pragma once
// The process's use of memory.

namespace qm::platform {

// Hands the heap's free pages back to the system, so that memory freed by a large
// value (a replaced library, say) stops counting as the program's own. Where the
// allocator does that by itself, this does nothing.
void return_free_memory();

// Lets at most `count` heaps serve all the program's threads. Otherwise an
// allocator may give each new thread a heap of its own (glibc: up to eight per
// processor), and with a thread per connection what every thread frees stays spread
// over all of them, so that the program keeps the memory of its busiest moment.
// Affects threads that start afterwards: call it before any. Where the allocator
// keeps no such heaps, this does nothing.
void bound_heap_arenas(int count);

}  // namespace qm::platform
