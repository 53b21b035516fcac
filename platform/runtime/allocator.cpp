#include "platform/runtime/allocator.h"

#include <malloc.h>

namespace lumadrift::runtime {

void bound_allocator_arenas() { mallopt(M_ARENA_MAX, kAllocatorArenas); }

void release_free_memory() { malloc_trim(0); }

}  // namespace lumadrift::runtime
