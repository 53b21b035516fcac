#include "platform/runtime/allocator.h"

#include <malloc.h>

#include <mutex>
#include <vector>

namespace lumadrift::runtime {

void bound_allocator_arenas() { mallopt(M_ARENA_MAX, kAllocatorArenas); }

void release_free_memory() { malloc_trim(0); }

namespace {
struct QuietReleases {
  std::mutex mutex;
  std::vector<void (*)()> releases;
};
// Leaked: the idle trimmer may run during exit.
QuietReleases& quiet_releases() {
  static auto* const r = new QuietReleases;
  return *r;
}
}  // namespace

void add_quiet_release(void (*release)()) {
  auto& r = quiet_releases();
  std::lock_guard lock(r.mutex);
  r.releases.push_back(release);
}

void release_memory_when_quiet() {
  auto& r = quiet_releases();
  {
    std::lock_guard lock(r.mutex);
    for (auto* release : r.releases) release();
  }
  // Last, so the memory the caches just freed goes back too.
  release_free_memory();
}

}  // namespace lumadrift::runtime
