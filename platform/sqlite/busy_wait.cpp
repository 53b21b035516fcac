#include "platform/sqlite/busy_wait.h"

#include <algorithm>

namespace lumadrift::sqlite {

namespace {
constexpr std::chrono::microseconds kFirstPause{50};
constexpr std::chrono::microseconds kShortPauseCap{500};
// Past this much waiting the lock is held by long work, not a commit: pause longer.
constexpr std::chrono::microseconds kLongWait{100'000};
constexpr std::chrono::microseconds kLongPause{10'000};
}  // namespace

std::chrono::microseconds busy_pause(int attempt, std::chrono::microseconds waited, std::chrono::milliseconds timeout) {
  const std::chrono::microseconds left = timeout - waited;
  if (left <= std::chrono::microseconds::zero()) return std::chrono::microseconds::zero();
  std::chrono::microseconds pause = kLongPause;
  if (waited < kLongWait)
    pause = attempt >= 4 ? kShortPauseCap : std::min(kShortPauseCap, kFirstPause * (1 << attempt));
  return std::min(pause, left);
}

}  // namespace lumadrift::sqlite
