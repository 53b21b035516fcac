#pragma once
// The database layer's log lines, as tests read them: a view over the one logger's capture that keeps
// only the lines of the database target.

#include <string>
#include <string_view>
#include <vector>

#include "platform/log/logger.h"

namespace lumadrift::app::testing {

class LogLines {
 public:
  // Every database line since this object was made or last cleared, in order.
  std::vector<std::string> all() const {
    std::vector<std::string> out;
    const auto lines = capture_.lines();
    for (size_t i = skip_; i < lines.size(); ++i)
      if (lines[i].target == "lumadrift::app::db") out.push_back(lines[i].message);
    return out;
  }
  size_t count(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& line : all()) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::vector<std::string> matching(std::string_view needle) const {
    std::vector<std::string> out;
    for (auto& line : all())
      if (line.find(needle) != std::string::npos) out.push_back(std::move(line));
    return out;
  }
  void clear() { skip_ = capture_.lines().size(); }

 private:
  log::LogCapture capture_;
  size_t skip_ = 0;
};

}  // namespace lumadrift::app::testing
