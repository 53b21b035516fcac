#pragma once
// A pause of the log files for clean-ups that rewrite one of them in place (trimming).
#include <functional>

namespace lumadrift::log {

// Runs `body` while no line can reach the log files (the file sink's lock is held; without a logger
// it simply runs), so a clean-up that rewrites a log file loses no line written meanwhile. `body`
// must not log: that would wait for the lock it holds.
void with_log_files_held(const std::function<void()>& body);

}  // namespace lumadrift::log
