#include "platform/memory.h"

#include <malloc.h>

namespace qm::platform {

void return_free_memory()
{
    // glibc keeps freed pages of its arenas mapped; malloc_trim releases them, in
    // every arena, including those of threads that have ended.
    ::malloc_trim(0);
}

void bound_heap_arenas(int count)
{
    ::mallopt(M_ARENA_MAX, count);
}

}  // namespace qm::platform
