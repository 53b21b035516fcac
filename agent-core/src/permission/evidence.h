#pragma once
// The facts the automatic reviewer sees about one tool call, computed by the program itself from the
// tool name, the arguments and the gate's context: what a shell command deletes or writes outside the
// workspace, where a path lies and whether it is protected, what network access the call implies and
// what the sandbox allows. Also the escape delta: the extra writable roots and network access a
// sandboxed shell command needs for one execution when the reviewer allows it (escape_plan.h).
//
// Plain synchronous functions without shared state; they read the file system (canonical forms,
// directory tests) but never write, and never fail.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/permission/escape_plan.h"
#include "agent-core/src/permission/types.h"
#include "agent-core/src/sandbox/execution_delta.h"

namespace lumadrift::agent::judgment {

inline constexpr size_t kTextLimit = 2000;
inline constexpr std::string_view kTempChannelSentence = "/tmp is an alias of the conversation scratch directory";

// Replaces "<" by the six characters \u003c and ">" by \u003e, so no shown text can open or close
// a tag of the review request.
std::string escape_angles(std::string_view text);
// More than 2,000 characters: the first 2,000, then "…[truncated {n} chars]".
std::string truncate(std::string_view text);
// Scalars copied, texts cut, arrays and objects kept unless their compact text is too long, in
// which case that text, cut, stands for them.
nlohmann::json compact_value(const nlohmann::json& value);
// The arguments shown to the reviewer for this tool (the fields its permission facts list for
// review), keys in byte order.
std::map<std::string, nlohmann::json> action_fields(std::string_view tool, const nlohmann::json& arguments);

struct BashEvidence {
  std::string verdict;  // "warn" or "allow"
  std::optional<std::string> warning;
  bool analyzed = false;
  std::vector<std::string> deletes;
  std::vector<std::string> writes_outside;
  bool operator==(const BashEvidence&) const = default;
};

enum class PathBoundary { InsideWorkspace, OutsideWorkspace, Relative, NoWorkspace };
std::string_view path_boundary_name(PathBoundary boundary);

struct PathTier {
  std::string kind;  // "read_ask" or "write_ask"
  std::string label;
  std::string matched;
  bool operator==(const PathTier&) const = default;
};

struct PathEvidence {
  std::string target;
  PathBoundary boundary = PathBoundary::NoWorkspace;
  std::optional<PathTier> tier;
  bool operator==(const PathEvidence&) const = default;
};

struct NetworkClass {
  enum class Kind { None, Egress, PrivateNetwork, PublicFetch };
  Kind kind = Kind::None;
  std::string text;  // the egress description or the URL
  bool operator==(const NetworkClass&) const = default;
};

// What the sandbox allows in this conversation; absent when shell commands run unconfined.
struct JailProfile {
  bool present = false;
  bool network_enabled = false;
  std::vector<std::string> writable_roots;
  std::optional<std::string> temp_channel;
  bool operator==(const JailProfile&) const = default;

  static JailProfile for_context(const permission::GateContext& context);
};

struct Evidence {
  std::string tool;
  std::map<std::string, nlohmann::json> action;
  std::optional<BashEvidence> bash;
  std::optional<PathEvidence> path;
  NetworkClass network;
  bool jail_applies = false;
  JailProfile jail;
  bool operator==(const Evidence&) const = default;

  static Evidence collect(std::string_view tool, const nlohmann::json& arguments,
                          const permission::GateContext& context);
  // Compact JSON in field order, optional fields left out, angle brackets escaped.
  std::string render() const;
  nlohmann::ordered_json to_json() const;
};

PathEvidence path_evidence(std::string_view path, const permission::GateContext& context, bool write);

// For a shell tool only (one whose facts name a command): the delta to grant for one execution
// after an allowing review.
std::optional<ExecutionDelta> execution_delta(const Evidence& evidence, const nlohmann::json& arguments,
                                              const permission::GateContext& context);

// The canonical form of an existing directory.
std::optional<std::filesystem::path> existing_dir(const std::filesystem::path& path);
// False for the file-system root and for any folder that contains the home folder.
bool boundable(const std::filesystem::path& path);
void push_root(std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);

}  // namespace lumadrift::agent::judgment
