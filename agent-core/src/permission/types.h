#pragma once
// The records every part of the permission system shares: the conversation's mode, the tier of a
// tool, why a call must be shown to someone, the hints MCP servers declare for their tools, and the
// snapshot of a turn's environment on which a decision is made.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/permission/permission_facts.h"

namespace lumadrift::agent::permission {

enum class PermissionMode : uint8_t { Ask = 0, Auto = 1, Yolo = 2 };

using tools::PermissionTier;
PermissionTier tier_for_tool(std::string_view tool);
std::string_view tier_name(PermissionTier tier);

enum class ForcedPromptKind : uint8_t {
  Security = 0,
  Unparsed = 1,
  Network = 2,
  PrivateNetwork = 3,
  SensitiveRead = 4,
  SensitiveWrite = 5,
  OutsideDeletion = 6,
  McpDestructive = 7,
};
std::string_view forced_prompt_name(ForcedPromptKind kind);

// Why a call must be shown to the user or the judge although no rule refuses it.
struct ForcedWarning {
  ForcedPromptKind kind;
  std::string detail;
  bool operator==(const ForcedWarning&) const = default;
};

struct McpToolHints {
  bool read_only = false;
  bool destructive = false;
  bool trusted = false;  // the server's "trust_annotations" is on
  // The tool's description as the turn's listing gave it (a short digest): a session grant holds
  // only for the description it was given for.
  std::string fingerprint;
  static std::string key(std::string_view server, std::string_view tool);
};

struct GateContext {
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> scratch_dir;
  std::map<std::string, McpToolHints> mcp_hints;
  bool sandboxed = false;
  bool network_open = false;
  bool cwd_drifted = false;
  // The shell session's current directory when the caller knows it; relative paths of a command
  // resolve against it instead of the working root.
  std::optional<std::filesystem::path> session_cwd;
  // The shell session ran a command that may have changed the shell itself (its variables,
  // functions or options): what a later command runs is not what its words say, so no grant covers it.
  bool shell_changed = false;
  // The workspace's secrets files a sandboxed command could read because the sandbox cannot hide
  // them there (the kernel's rules grant the workspace whole); canonical, in path order.
  std::vector<std::filesystem::path> unhidden_secrets;

  // The workspace (or else the scratch folder), then the scratch folder when there is one.
  std::vector<std::filesystem::path> jail_roots() const;
};

// True when the path (joined to the workspace when relative) normalises to something strictly
// inside the normalised workspace.
bool inside_workspace(std::string_view path, const std::filesystem::path& workspace);

}  // namespace lumadrift::agent::permission
