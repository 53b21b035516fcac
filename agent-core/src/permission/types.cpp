/*
 * Gives the shared permission records their behaviour: tiers and warning kinds become fixed names,
 * hints get their lookup key, and paths are tested against the workspace.
 */
#include "agent-core/src/permission/types.h"

#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/permission/grant_keys.h"
#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::permission {
namespace fs = std::filesystem;

PermissionTier tier_for_tool(std::string_view tool) { return tool_facts(tool).tier; }

std::string_view tier_name(PermissionTier tier) {
  switch (tier) {
    case PermissionTier::Read: return "read";
    case PermissionTier::Write: return "write";
    case PermissionTier::Exec: return "exec";
  }
  // Reached only by a value outside the enumerators, which is then named as the exec tier.
  return "exec";
}

std::string_view forced_prompt_name(ForcedPromptKind kind) {
  switch (kind) {
    case ForcedPromptKind::Security: return "security";
    case ForcedPromptKind::Unparsed: return "unparsed";
    case ForcedPromptKind::Network: return "network";
    case ForcedPromptKind::PrivateNetwork: return "private_network";
    case ForcedPromptKind::SensitiveRead: return "sensitive_read";
    case ForcedPromptKind::SensitiveWrite: return "sensitive_write";
    case ForcedPromptKind::OutsideDeletion: return "outside_deletion";
    case ForcedPromptKind::McpDestructive: return "mcp_destructive";
  }
  return "security";
}

std::string McpToolHints::key(std::string_view server, std::string_view tool) {
  return std::string(server) + "/" + std::string(tool);
}

// With only a scratch folder the list holds it twice; with neither folder it is empty.
std::vector<fs::path> GateContext::jail_roots() const {
  std::vector<fs::path> out;
  if (workspace)
    out.push_back(*workspace);
  else if (scratch_dir)
    out.push_back(*scratch_dir);
  if (scratch_dir) out.push_back(*scratch_dir);
  return out;
}

bool inside_workspace(std::string_view path, const fs::path& workspace) {
  fs::path p{std::string(path)};
  fs::path full = p.is_absolute() ? p : workspace / p;
  if (!bash_security::utf8_text(full)) return false;
  // A path that cannot be normalised counts as outside, so a failure never widens what is inside.
  auto normal = grant_path(full);
  if (!normal) return false;
  // Both sides need the same normal form to compare; the workspace stays as given if it has none.
  fs::path ws = workspace;
  if (bash_security::utf8_text(workspace))
    if (auto n = grant_path(workspace)) ws = *n;
  // For workspace "/w", "a" becomes "/w/a" and is inside, while "." becomes "/w" itself and is
  // excluded by the second test.
  return path_policy::starts_with_path(*normal, ws) &&
         path_policy::normalize_path(*normal) != path_policy::normalize_path(ws);
}

}  // namespace lumadrift::agent::permission
