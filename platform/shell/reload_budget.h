#pragma once
// How often the main view may reload its page after its web process ended: a few times within a
// window of time, so a page that crashes its process at once does not reload forever.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace lumadrift::shell {

class ReloadBudget {
 public:
  ReloadBudget(std::size_t reloads, int64_t window_us) : reloads_(reloads), window_us_(window_us) {}

  // True (and counted) when a reload at `now_us` (a monotonic clock) stays within the budget.
  bool allow(int64_t now_us) {
    while (!recent_.empty() && now_us - recent_.front() >= window_us_) recent_.pop_front();
    if (recent_.size() >= reloads_) return false;
    recent_.push_back(now_us);
    return true;
  }

 private:
  std::size_t reloads_;
  int64_t window_us_;
  std::deque<int64_t> recent_;
};

}  // namespace lumadrift::shell
