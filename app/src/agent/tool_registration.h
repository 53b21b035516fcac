#pragma once
// Tool registration: which of the agent's tools an agent gets, built from its AgentConfig and
// added in one fixed order:
//
//   web_search, web_fetch, bash, kill_shell, read, edit, write, grep, glob, mcp_schema,
//   mcp_tool_use, mcp_resource_read, skill, ask_user
//
// "kill_shell" only beside "bash", "mcp_resource_read" only beside "mcp_schema". Every tool but the
// first registered is announced with its "Adding" log line. A tool that this build does not provide
// yet is skipped with a warning naming it; its factory below is where it plugs in.

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/src/agent/agent_config.h"
#include "platform/llm/agent.h"

namespace lumadrift::app {

// Registers every enabled tool on the builder; returns how many were registered.
size_t build_agent_with_tools(llm::AgentBuilder& builder, const AgentConfig& config);

// Declares every registrable tool's permission facts to the gate (once; later calls do nothing).
// Building an agent and making a permission gate both do it first.
void declare_registrable_tool_facts();

// The names of every tool the registry can register, in its order, whatever is enabled.
std::vector<std::string_view> registrable_tool_names();

}  // namespace lumadrift::app
