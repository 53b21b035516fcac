#pragma once
// The grants of one conversation as a set of key texts, the scopes a user can approve, which scope a
// call offers for the session and which for remembering, and the subject text that names a call.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumadrift::agent::permission {

struct GrantScope {
  enum class Kind { Bash, Tool, ServerTool, Directory };
  Kind kind = Kind::Tool;
  std::vector<std::string> bases;  // Bash
  std::string tool;                // Tool, ServerTool, Directory
  std::string server;              // ServerTool
  std::string dir;                 // Directory: the folder's display form
  // ServerTool: the tool's description as it was granted; a tool whose description changed is
  // another tool (empty: the description is not known).
  std::string fingerprint;

  static GrantScope bash(std::vector<std::string> bases);
  static GrantScope for_tool(std::string tool);
  static GrantScope server_tool(std::string server, std::string tool);
  static GrantScope directory(std::string tool, std::string dir);

  std::vector<std::string> keys() const;
  bool operator==(const GrantScope&) const = default;
};

class SessionGrants {
 public:
  void grant_scope(const GrantScope& scope);
  void insert(std::string key) { keys_.insert(std::move(key)); }
  bool contains(const std::string& key) const { return keys_.count(key) > 0; }
  const std::unordered_set<std::string>& keys() const { return keys_; }

  bool tool_granted(std::string_view tool) const;
  bool server_tool_granted(std::string_view server, std::string_view tool, std::string_view fingerprint = {}) const;
  // Every key of the command is granted; false for a command no grant can cover.
  bool bash_command_granted(std::string_view command) const;
  // `key_path` is already normalised by grant_path.
  bool file_granted(bool write, const std::string& key_path) const;

 private:
  std::unordered_set<std::string> keys_;
};

std::optional<GrantScope> grant_scope(std::string_view tool, const nlohmann::json& arguments);
std::optional<GrantScope> remember_scope(std::string_view tool, const nlohmann::json& arguments);
std::string subject_for(std::string_view tool, const nlohmann::json& arguments);

// The string member `name` of an object, else nothing.
std::optional<std::string> string_field(const nlohmann::json& arguments, std::string_view name);

}  // namespace lumadrift::agent::permission
