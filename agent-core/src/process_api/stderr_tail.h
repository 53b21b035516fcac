#pragma once
// The last bytes a shell wrote to standard error, kept to explain why a session failed to start,
// and their rendering into one short line for an error message.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace lumadrift::agent {

// At most the last kStderrTailBytes bytes appended. Thread rules: any thread; one mutex.
class StderrTail {
 public:
  static constexpr size_t kStderrTailBytes = 4096;
  void append(std::string_view bytes);
  std::string snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

// Lossy UTF-8, control characters to spaces, white-space runs collapsed to single spaces, then at
// most the last 1,000 characters.
std::string render_stderr(std::string_view bytes);

}  // namespace lumadrift::agent
