#pragma once
// What the tool store writes when the MCP commands create or change a server row. Built inside the
// core, never read from JSON. The `Database` methods of the tool store live in tools.cpp.

#include <optional>
#include <string>

namespace lumadrift::app::models {

struct CreateToolRequest {
  std::string name;
  std::string type;  // "builtin" or "mcp"
  std::optional<std::string> endpoint;
  std::optional<std::string> config;  // McpConfig JSON text, stored as given
  std::optional<std::string> description;
  bool is_enabled = true;
};

}  // namespace lumadrift::app::models
