#include "platform/memory.h"

#include <malloc.h>

namespace qm::platform {

void return_free_memory()
{
    // The C runtime's heap keeps freed blocks committed; _heapmin decommits what is free.
    ::_heapmin();
}

void bound_heap_arenas(int)
{
    // Windows' heap has no per-thread arenas to bound: every thread shares the one
    // heap, whose low-fragmentation front end serves them without a heap each.
}

}  // namespace qm::platform
