/*
 * Admits or refuses a server's lines by a token bucket under a total byte cap. take() decides
 * under the mutex but logs its warnings after releasing it, so other callers do not wait on the
 * logger.
 */
#include "platform/mcp/server_log.h"

#include <algorithm>

#include "platform/log/logger.h"

namespace lumadrift::mcp {

ServerLogBudget::ServerLogBudget(std::string server_name, std::string what, Limits limits)
    : server_name_(std::move(server_name)), what_(std::move(what)), limits_(limits), tokens_(limits.burst) {}

bool ServerLogBudget::take(size_t bytes, std::chrono::steady_clock::time_point now) {
  size_t resumed_after = 0;
  bool note_spent = false;
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    if (logged_ >= limits_.max_bytes) {
      note_spent = !spent_noted_;
      spent_noted_ = true;
    } else {
      if (refilled_ == std::chrono::steady_clock::time_point{}) refilled_ = now;  // the first line
      // A `now` taken before another caller's refill adds nothing and does not turn the clock
      // back.
      if (now > refilled_) {
        const double seconds = std::chrono::duration<double>(now - refilled_).count();
        tokens_ = std::min(limits_.burst, tokens_ + seconds * limits_.per_second);
        refilled_ = now;
      }
      if (tokens_ >= 1) {
        tokens_ -= 1;
        // The line that crosses the cap is still taken whole, so the total may end above max_bytes
        // by less than that line.
        logged_ += bytes;
        taken = true;
        resumed_after = std::exchange(held_back_, 0);
      } else {
        ++held_back_;
      }
    }
  }
  if (note_spent) {
    LD_LOG_WARN("MCP server '{}' wrote more {} than is logged; the rest is dropped", server_name_, what_);
  }
  if (resumed_after > 0) {
    LD_LOG_WARN("MCP server '{}' wrote {} faster than is logged; {} line(s) were dropped", server_name_, what_,
                resumed_after);
  }
  return taken;
}

bool ServerLogBudget::spent() const {
  std::lock_guard lock(mutex_);
  return logged_ >= limits_.max_bytes;
}

}  // namespace lumadrift::mcp
