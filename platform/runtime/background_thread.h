#pragma once
// Long background work (an index rebuild, a build of search data) that must not compete with the
// threads the user waits for: the window's start, the page's commands, a reply being streamed.

namespace lumadrift::runtime {

// How much lower a background thread's CPU priority is than the process's (nice steps): enough for
// the foreground to come first on a machine with one or two cores, not so much that the work, which
// may hold the store's write lock for a step, stalls while the machine is busy.
inline constexpr int kBackgroundNiceSteps = 10;

// Names the calling thread (at most 15 bytes are kept) and lowers its CPU priority by
// kBackgroundNiceSteps, up to the lowest. Threads it starts afterwards inherit both. A priority the
// system refuses to change leaves the thread as it was: the work is the same either way.
void become_background_thread(const char* name) noexcept;

}  // namespace lumadrift::runtime
