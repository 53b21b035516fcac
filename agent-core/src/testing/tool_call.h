#pragma once
// Calls an agent tool as the agent library does: the model's JSON argument text in, the output
// text or the failure's text out.

#include <string>

#include <nlohmann/json.hpp>

#include "agent-core/src/tools/agent_tool.h"

namespace lumadrift::agent::testing {

struct ToolReply {
  bool ok = false;
  std::string text;
};

inline ToolReply call_tool(llm::Tool& tool, const nlohmann::json& args) {
  try {
    return {true, tool.call(args.dump(), runtime::CancellationToken())};
  } catch (const tools::ToolFailure& e) {
    return {false, e.text()};
  }
}

}  // namespace lumadrift::agent::testing
