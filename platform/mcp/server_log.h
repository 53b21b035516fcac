#pragma once
// How a server's own text (its standard error, its log notifications) enters the program's log:
// under a target of its own, so that a log trim drops it before the program's lines, and within a
// budget per connection, so that a flood costs the server its lines and not the log its size.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace lumadrift::mcp {

// The log target of every line whose text a server wrote.
inline constexpr std::string_view kServerOutputTarget = "lumadrift::mcp::server";

// At most `max_bytes` in all, and lines at `per_second` on average with bursts of `burst`; what is
// over is dropped, and the drops are told in the program's own lines (once when the total is spent,
// and with their count when lines are taken again after the rate held them back).
class ServerLogBudget {
 public:
  struct Limits {
    size_t max_bytes = size_t{1} << 20;
    double per_second = 20;
    double burst = 200;
  };
  ServerLogBudget(std::string server_name, std::string what, Limits limits);
  explicit ServerLogBudget(std::string server_name, std::string what = "log messages")
      : ServerLogBudget(std::move(server_name), std::move(what), Limits{}) {}

  // Whether a line of `bytes` may be logged now.
  bool take(size_t bytes, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Whether the total is spent (the rest of the connection's lines are dropped unread).
  bool spent() const;

 private:
  std::string server_name_;
  std::string what_;
  Limits limits_;
  mutable std::mutex mutex_;
  size_t logged_ = 0;
  double tokens_;
  std::chrono::steady_clock::time_point refilled_{};  // when the tokens were last counted
  size_t held_back_ = 0;
  bool spent_noted_ = false;
};

}  // namespace lumadrift::mcp
