#pragma once
// Reads this process's own figures from /proc/self/status, for the benchmarks that bound a call's
// memory.

#include <fstream>
#include <string>
#include <string_view>

namespace lumadrift::bench {

// A "VmRSS:"-style field of /proc/self/status, in KiB; -1 when the field is missing.
inline long status_kb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

}  // namespace lumadrift::bench
