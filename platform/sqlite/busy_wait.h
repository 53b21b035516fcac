#pragma once
// How long a connection pauses between tries of a lock another connection holds.
//
// The store's commits hold their lock for a millisecond or two (the journal's syncs). SQLite's own
// schedule pauses 1, 2, 5, 10 ms and on, so a read that meets a commit went on about 3 ms after
// the lock was free, and up to 8 ms after a slow one. These pauses start at 50 us and double up to
// half a millisecond, so a waiter follows the lock's release closely; a wait that has lasted long
// (another task's large write) pauses 10 ms at a time, sparing the wake-ups.

#include <chrono>

namespace lumadrift::sqlite {

// The pause before try `attempt` + 1 (0 for the first pause) after `waited` in all, given the
// time-out; zero when the time-out is over, and never beyond it.
std::chrono::microseconds busy_pause(int attempt, std::chrono::microseconds waited, std::chrono::milliseconds timeout);

}  // namespace lumadrift::sqlite
