#pragma once
// What one execution of a sandboxed shell command gets beyond the sandbox's policy, once the user or
// the automatic reviewer allowed it: extra writable places, the network, or a run outside the
// sandbox. The gate and the reviewer decide it, the shell tool applies it to that one run.

#include <filesystem>
#include <string>
#include <vector>

namespace lumadrift::agent {

struct ExecutionDelta {
  std::vector<std::filesystem::path> paths;  // extra writable places for one execution
  bool network = false;
  bool outside = false;  // run once without the sandbox

  bool empty() const { return paths.empty() && !network && !outside; }
  // "outside the sandbox", or "network access" and/or "write access to a, b" joined by " and ".
  std::string describe() const;
  bool operator==(const ExecutionDelta&) const = default;
};

}  // namespace lumadrift::agent
