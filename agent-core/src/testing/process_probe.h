#pragma once
// Whether a process still runs (a zombie does not count), for tests that check nothing outlives a
// shell session.

#include <fstream>
#include <string>

#include <sys/types.h>

namespace lumadrift::agent::testing {

inline bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace lumadrift::agent::testing
