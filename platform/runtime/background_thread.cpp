#include "platform/runtime/background_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace lumadrift::runtime {

void become_background_thread(const char* name) noexcept {
  char short_name[16];
  std::snprintf(short_name, sizeof short_name, "%s", name);
  pthread_setname_np(pthread_self(), short_name);
  // On Linux a nice value belongs to one thread, named by its id; the process's other threads keep
  // theirs.
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  (void)setpriority(PRIO_PROCESS, self, std::min(now + kBackgroundNiceSteps, 19));
}

}  // namespace lumadrift::runtime
