#pragma once
// How the process's allocator holds memory. glibc gives every thread that contends for the heap an
// arena of its own (up to eight per core), and an arena keeps the memory its threads freed: after a
// burst of parallel work each of dozens of arenas holds its share and the process never shrinks.

namespace lumadrift::runtime {

// Arenas the allocator may create, set once at start before the worker threads run.
inline constexpr int kAllocatorArenas = 2;

// Bounds the allocator to kAllocatorArenas arenas.
void bound_allocator_arenas();

// Returns the free memory of every arena to the system (their free pages, not only the heap's top).
// Takes each arena's lock in turn: for idle moments, not hot paths.
void release_free_memory();

// Caches elsewhere in the process that a quiet moment may empty (the store's page caches) add their
// release here, once; it must be safe to call from any thread at any time.
void add_quiet_release(void (*release)());
// Every added release, then release_free_memory(): what the process runs once its pools go quiet.
void release_memory_when_quiet();

}  // namespace lumadrift::runtime
