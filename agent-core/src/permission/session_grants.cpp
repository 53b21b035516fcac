/*
 * Turns approvals into key texts and answers later permission questions by looking those texts up.
 * A GrantScope renders itself through keys(), SessionGrants stores the result in one set, and the
 * lookup methods must build exactly the same texts, so a change to a key form has to be made on
 * both sides. The free functions go the other way: they read a tool's declared facts and a call's
 * arguments to work out which scope to offer, or which text names the call.
 */
#include "agent-core/src/permission/session_grants.h"

#include <nlohmann/json.hpp>

#include "agent-core/src/permission/grant_keys.h"
#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/permission/types.h"

namespace lumadrift::agent::permission {
namespace fs = std::filesystem;

GrantScope GrantScope::bash(std::vector<std::string> bases) {
  GrantScope s;
  s.kind = Kind::Bash;
  s.bases = std::move(bases);
  return s;
}
GrantScope GrantScope::for_tool(std::string tool) {
  GrantScope s;
  s.kind = Kind::Tool;
  s.tool = std::move(tool);
  return s;
}
GrantScope GrantScope::server_tool(std::string server, std::string tool) {
  GrantScope s;
  s.kind = Kind::ServerTool;
  s.server = std::move(server);
  s.tool = std::move(tool);
  return s;
}
GrantScope GrantScope::directory(std::string tool, std::string dir) {
  GrantScope s;
  s.kind = Kind::Directory;
  s.tool = std::move(tool);
  s.dir = std::move(dir);
  return s;
}

// The prefix keeps the kinds apart in the shared set: bases {"git status"} give "bash:git status",
// which can never equal "tool:bash".
std::vector<std::string> GrantScope::keys() const {
  switch (kind) {
    case Kind::Bash: {
      std::vector<std::string> out;
      for (const auto& b : bases) out.push_back("bash:" + b);
      return out;
    }
    case Kind::Tool: return {"tool:" + tool};
    // With a fingerprint the key is "mcp:s/t#fp", without one "mcp:s/t". Lookup is exact, so
    // neither form covers the other.
    case Kind::ServerTool: return {"mcp:" + server + "/" + tool + (fingerprint.empty() ? "" : "#" + fingerprint)};
    // The tool's name is left out on purpose of the key: a folder approved through one file tool
    // covers writes there by another.
    case Kind::Directory: return {dir_key("write", fs::path(dir))};
  }
  return {};
}

void SessionGrants::grant_scope(const GrantScope& scope) {
  for (auto& k : scope.keys()) keys_.insert(std::move(k));
}

bool SessionGrants::tool_granted(std::string_view tool) const { return contains("tool:" + std::string(tool)); }

bool SessionGrants::server_tool_granted(std::string_view server, std::string_view tool,
                                        std::string_view fingerprint) const {
  std::string key = "mcp:" + std::string(server) + "/" + std::string(tool);
  if (!fingerprint.empty()) key += "#" + std::string(fingerprint);
  return contains(key);
}

bool SessionGrants::bash_command_granted(std::string_view command) const {
  // No keys means the command cannot be described by grants, which is a refusal and not an empty
  // requirement.
  auto keys = bash_grant_keys(command);
  if (!keys) return false;
  for (const auto& k : *keys)
    if (!contains("bash:" + k)) return false;
  return true;
}

bool SessionGrants::file_granted(bool write, const std::string& key_path) const {
  // Here one match is enough, unlike for commands: the covering keys are alternatives, each of
  // which allows the file by itself.
  for (const auto& k : covering_file_keys(write, fs::path(key_path)))
    if (contains(k)) return true;
  return false;
}

std::optional<std::string> string_field(const nlohmann::json& arguments, std::string_view name) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(std::string(name));
  // The type is checked first because get<std::string>() throws on a number or null.
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<GrantScope> grant_scope(std::string_view tool, const nlohmann::json& arguments) {
  const PermissionFacts& facts = tool_facts(tool);
  // The order matters: server tools and commands get their narrow scope or none. A command without
  // keys returns here instead of falling through to a grant for the whole tool.
  if (!facts.server.empty()) {
    auto server = fact_text(arguments, facts.server);
    auto name = fact_text(arguments, facts.server_tool);
    if (server && name) return GrantScope::server_tool(*server, *name);
    return std::nullopt;
  }
  if (!facts.command.empty()) {
    auto command = fact_text(arguments, facts.command);
    if (!command) return std::nullopt;
    auto keys = bash_grant_keys(*command);
    if (!keys) return std::nullopt;
    return GrantScope::bash(std::move(*keys));
  }
  if (facts.grant) return GrantScope::for_tool(std::string(tool));
  return std::nullopt;
}

std::optional<GrantScope> remember_scope(std::string_view tool, const nlohmann::json& arguments) {
  const PermissionFacts& facts = tool_facts(tool);
  if (!facts.writes.empty()) {
    // What is remembered for a file tool is its folder, not the tool everywhere.
    auto path = fact_text(arguments, facts.writes);
    if (!path) return std::nullopt;
    auto key_path = grant_path(fs::path(*path));
    // The root counts as its own parent, so has_parent_path() alone would let it through.
    if (!key_path || !key_path->has_parent_path() || *key_path == key_path->root_path()) return std::nullopt;
    // Cuts "dir:write" and the one separator after it, leaving the folder text that keys() later
    // passes through dir_key again.
    std::string dir = dir_key("write", key_path->parent_path()).substr(std::string_view("dir:write").size() + 1);
    return GrantScope::directory(std::string(tool), dir);
  }
  return grant_scope(tool, arguments);
}

std::string subject_for(std::string_view tool, const nlohmann::json& arguments) {
  const PermissionFacts& facts = tool_facts(tool);
  std::string subject;
  // Fields are read up to the first empty slot; one that is missing from the call drops the
  // partial subject in favour of the tool's name.
  for (size_t i = 0; i < facts.subject.size() && !facts.subject[i].empty(); ++i) {
    auto text = fact_text(arguments, facts.subject[i]);
    if (!text) return std::string(tool);
    if (i > 0) subject += facts.subject_join;
    subject += *text;
  }
  // Only a tool that declares no subject field falls back here; a declared field holding "" yields
  // an empty subject.
  return subject.empty() && facts.subject[0].empty() ? std::string(tool) : subject;
}

}  // namespace lumadrift::agent::permission
