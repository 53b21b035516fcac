/*
 * Keeps the open shell calls in a vector in decision order, so both searches run from the front
 * and meet the oldest match first.
 */
#include "app/src/permission/bash_call_ledger.h"

namespace lumadrift::app {

void BashCallLedger::record(std::string command, BashCall call) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(std::move(command), std::move(call));
}

std::optional<BashCall> BashCallLedger::find(const std::string& command) const {
  std::lock_guard lock(mutex_);
  for (const auto& [text, call] : calls_) {
    if (text == command) return call;
  }
  return std::nullopt;
}

void BashCallLedger::finish(const std::optional<std::string>& tool_call_id) {
  std::lock_guard lock(mutex_);
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    // Two empty ids compare equal, so finishing without an id removes the oldest call that has
    // none.
    if (it->second.tool_call_id == tool_call_id) {
      calls_.erase(it);
      return;
    }
  }
}

size_t BashCallLedger::size() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

}  // namespace lumadrift::app
