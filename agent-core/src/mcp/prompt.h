#pragma once
// Prompts of a server: whether it offers them, their listing for the user interface, and one
// prompt fetched with screened arguments and flattened into plain text.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/listing.h"

namespace lumadrift::agent::mcp {

inline constexpr size_t kPromptTextLimit = 64000;

struct McpPromptArgument {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  bool required = false;
};

struct McpPromptInfo {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<McpPromptArgument> arguments;

  static McpPromptInfo from_json(const nlohmann::json& prompt);
  nlohmann::json to_json() const;
};

bool supports_prompts(const PeerHandle& peer);
std::vector<nlohmann::json> list_all_prompts_bounded(const PeerHandle& peer, const std::string& server_name);
// A value that is not an absolute path is judged as each of `bases` (the folders the server
// resolves relative paths against) would resolve it; with no bases, as written.
std::optional<std::string> scan_prompt_arguments(const std::map<std::string, std::string>& arguments,
                                                 const std::vector<std::filesystem::path>& bases = {});
std::string render_prompt(const nlohmann::json& result);
// Throws Error ("Blocked: …", or "Failed to get prompt from MCP server" over the request error).
std::string get_prompt_text(const PeerHandle& peer, const LumaDriftClientHandler& handler, const std::string& name,
                            const std::map<std::string, std::string>& arguments,
                            const runtime::CancellationToken& token = {});

}  // namespace lumadrift::agent::mcp
