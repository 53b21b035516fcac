/*
 * Puts a delta into one phrase, where outside hides the rest: network with paths /a and /b gives
 * "network access and write access to /a, /b"; an empty delta gives empty text.
 */
#include "agent-core/src/sandbox/execution_delta.h"

namespace lumadrift::agent {

std::string ExecutionDelta::describe() const {
  if (outside) return "outside the sandbox";
  std::vector<std::string> parts;
  if (network) parts.emplace_back("network access");
  if (!paths.empty()) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ", ") + p.string();
    parts.push_back("write access to " + list);
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " and ") + p;
  return out;
}

}  // namespace lumadrift::agent
