/*
 * Collects what can be said about one tool call before it runs and turns it into text for
 * judgment. Evidence::collect looks up the tool's facts, which name the arguments that hold a
 * command, path or URL, and fills the shell, path, network and jail sections from them. to_json
 * lays these out in a fixed order and render makes the final escaped string. execution_delta then
 * reuses the collected egress text, so it expects the same arguments and context that collect was
 * given.
 */
#include "agent-core/src/permission/evidence.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/permission/egress.h"
#include "agent-core/src/permission/grant_keys.h"
#include "agent-core/src/permission/session_grants.h"
#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/sandbox/policy.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::judgment {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The raw bytes are the fallback for a path without a UTF-8 form; render later replaces invalid
// sequences when it dumps the JSON.
std::string path_text(const fs::path& path) {
  if (auto t = bash_security::utf8_text(path)) return *t;
  return path.string();
}

// Shared inputs for resolving a command's write targets. `dir_text` is empty when the command's
// directory is unknown or has no UTF-8 form.
struct BashBase {
  std::optional<fs::path> working_root;
  std::optional<std::string> dir_text;
  std::vector<fs::path> extra_roots;
};

// The working root (workspace, else scratch), the command's directory and the extra write roots.
BashBase bash_base(const json& arguments, const permission::PermissionFacts& facts,
                   const permission::GateContext& context) {
  BashBase base;
  base.working_root = context.workspace ? context.workspace : context.scratch_dir;
  auto cwd = bash_security::BashCwd::make(permission::fact_text(arguments, facts.workdir), base.working_root,
                                          context.cwd_drifted);
  if (cwd.path) base.dir_text = bash_security::utf8_text(*cwd.path);
  if (context.scratch_dir) base.extra_roots.push_back(*context.scratch_dir);
  return base;
}

}  // namespace

std::string escape_angles(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else
      out += c;
  }
  return out;
}

// The limit counts characters, not bytes, and the cut is made at a character's byte offset so that
// no multi-byte character is split. A text of kTextLimit + 5 characters keeps the first kTextLimit
// and gains "…[truncated 5 chars]", so the result is longer than the limit.
std::string truncate(std::string_view text) {
  size_t count = utf8::count_chars(text);
  if (count <= kTextLimit) return std::string(text);
  return fmt::format("{}…[truncated {} chars]", text.substr(0, utf8::char_offset(text, kTextLimit)),
                     count - kTextLimit);
}

// A small array or object keeps its structure. One whose compact JSON exceeds the limit becomes a
// cut string, so a consumer must accept either type under the same key.
json compact_value(const json& value) {
  if (value.is_string()) return truncate(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object()) {
    std::string text = to_compact_json(value);
    if (utf8::count_chars(text) > kTextLimit) return truncate(text);
    return value;
  }
  return value;
}

std::map<std::string, json> action_fields(std::string_view tool, const json& arguments) {
  const permission::PermissionFacts& facts = permission::tool_facts(tool);
  std::map<std::string, json> out;
  // A tool that neither lists review keys nor declares that there is nothing to review shows all
  // its arguments, so an undeclared tool is not silently hidden.
  if (facts.review[0].empty() && !facts.review_nothing) {
    out["arguments"] = compact_value(arguments);
    return out;
  }
  if (!arguments.is_object()) return out;
  for (auto key : facts.review) {
    // The review list has fixed slots, and unused ones are empty.
    if (key.empty()) continue;
    auto found = arguments.find(std::string(key));
    if (found != arguments.end()) out[std::string(key)] = compact_value(*found);
  }
  // Gives the full length of the written text, which the truncated field alone would not show as a
  // plain number.
  if (auto text = permission::fact_text(arguments, facts.written_text)) out["content_chars"] = utf8::count_chars(*text);
  return out;
}

// Indexed by the enumerator's value, so the names must keep the order of PathBoundary, and a new
// enumerator needs a name here.
std::string_view path_boundary_name(PathBoundary boundary) {
  static constexpr std::array<std::string_view, 4> names = {"inside_workspace", "outside_workspace", "relative",
                                                            "no_workspace"};
  return names[static_cast<size_t>(boundary)];
}

// With a workspace `resolved` is always set, which the dereference below relies on. Without one, a
// relative path cannot be resolved: it is reported as written, with the boundary "relative" and no
// tier.
PathEvidence path_evidence(std::string_view path, const permission::GateContext& context, bool write) {
  fs::path written{std::string(path)};
  std::optional<fs::path> resolved;
  if (written.is_absolute())
    resolved = written;
  else if (context.workspace)
    resolved = *context.workspace / written;

  PathEvidence out;
  if (!context.workspace) {
    out.boundary = written.is_absolute() ? PathBoundary::NoWorkspace : PathBoundary::Relative;
  } else if (auto text = bash_security::utf8_text(*resolved)) {
    out.boundary = permission::inside_workspace(*text, *context.workspace) ? PathBoundary::InsideWorkspace
                                                                           : PathBoundary::OutsideWorkspace;
  } else {
    // A path without a UTF-8 form cannot be compared with the workspace and counts as outside.
    out.boundary = PathBoundary::OutsideWorkspace;
  }
  if (!resolved) {
    out.target = truncate(path);
    return out;
  }

  path_policy::ReadClassifier classifier;
  // Any write match gives a tier, but a read match does so only when it is weak.
  if (!write) {
    if (auto block = classifier.classify(*resolved); block && block->weak)
      out.tier = PathTier{"read_ask", block->label, block->matched};
  } else if (auto block = classifier.classify_write(*resolved)) {
    out.tier = PathTier{"write_ask", block->label, block->matched};
  }

  // The boundary and tier were decided on the resolved path; the normal form is for display, and
  // the resolved path stands in when there is none.
  fs::path shown = *resolved;
  if (bash_security::utf8_text(*resolved))
    if (auto normal = permission::grant_path(*resolved)) shown = *normal;
  out.target = truncate(path_text(shown));
  return out;
}

JailProfile JailProfile::for_context(const permission::GateContext& context) {
  JailProfile out;
  if (!context.sandboxed) return out;
  out.present = true;
  // No sandbox policy is built without a scratch folder, so the profile is assembled from the
  // context: the workspace, if any, is the one writable root.
  if (!context.scratch_dir) {
    if (context.workspace) out.writable_roots.push_back(path_text(*context.workspace));
    out.network_enabled = context.network_open;
    return out;
  }
  auto policy = sandbox::SandboxPolicy::for_bash(context.workspace, *context.scratch_dir, context.network_open);
  for (const auto& root : policy.writable_roots) out.writable_roots.push_back(path_text(root));
  if (policy.temp_channel) out.temp_channel = std::string(kTempChannelSentence);
  out.network_enabled = policy.network;
  return out;
}

// The sections are independent, and each stays unset when the tool's facts name no matching
// argument or the argument is missing.
Evidence Evidence::collect(std::string_view tool, const json& arguments, const permission::GateContext& context) {
  Evidence out;
  out.tool = std::string(tool);
  const permission::PermissionFacts& facts = permission::tool_facts(tool);
  auto command = permission::fact_text(arguments, facts.command);
  if (command) {
    BashEvidence bash;
    auto classification = bash_security::classify_command(*command);
    if (classification.verdict.is_warn()) {
      bash.verdict = "warn";
      bash.warning = classification.verdict.message;
    } else {
      bash.verdict = "allow";
    }
    bash.analyzed = classification.parsed;
    // Deletion targets are listed wherever they lie, while the write targets below are limited to
    // those outside the working and extra roots.
    for (const auto& target : bash_security::extract_deletion_targets(*command))
      bash.deletes.push_back(truncate(target));
    auto base = bash_base(arguments, facts, context);
    for (const auto& target :
         bash_security::outside_write_targets(*command, base.working_root, base.dir_text, base.extra_roots))
      bash.writes_outside.push_back(truncate(path_text(target)));
    out.bash = std::move(bash);
  }

  // A tool with both a written and a read path is judged by the written one.
  if (auto written = permission::fact_text(arguments, facts.writes))
    out.path = path_evidence(*written, context, true);
  else if (auto read = permission::fact_text(arguments, facts.reads))
    out.path = path_evidence(*read, context, false);

  // A command is searched for network programs and its URL argument is then not considered. A
  // command that reaches only loopback leaves the network section at its default.
  if (command) {
    if (auto egress = permission::detect_egress(*command))
      out.network = NetworkClass{NetworkClass::Kind::Egress, *egress};
  } else if (auto url = permission::fact_text(arguments, facts.fetches)) {
    out.network = NetworkClass{
        permission::is_private_url(*url) ? NetworkClass::Kind::PrivateNetwork : NetworkClass::Kind::PublicFetch, *url};
  }
  out.action = action_fields(tool, arguments);
  // Follows from the tool, not this call, so it holds even when the command argument is missing.
  out.jail_applies = !facts.command.empty();
  out.jail = JailProfile::for_context(context);
  return out;
}

// Keys appear in the order they are assigned here. Optional parts and empty lists are left out, so
// a missing key means there was nothing to report.
nlohmann::ordered_json Evidence::to_json() const {
  nlohmann::ordered_json out;
  out["tool"] = tool;
  // Created as an object so that an action without fields prints {} and not null.
  nlohmann::ordered_json act = nlohmann::ordered_json::object();
  // Printing and parsing again converts the plain JSON value to the ordered type.
  for (const auto& [key, value] : action) act[key] = nlohmann::ordered_json::parse(to_compact_json(value));
  out["action"] = std::move(act);
  if (bash) {
    nlohmann::ordered_json b;
    b["verdict"] = bash->verdict;
    if (bash->warning) b["warning"] = *bash->warning;
    b["analyzed"] = bash->analyzed;
    if (!bash->deletes.empty()) b["deletes"] = bash->deletes;
    if (!bash->writes_outside.empty()) b["writes_outside"] = bash->writes_outside;
    out["bash"] = std::move(b);
  }
  if (path) {
    nlohmann::ordered_json p;
    p["target"] = path->target;
    p["boundary"] = path_boundary_name(path->boundary);
    if (path->tier) {
      nlohmann::ordered_json t;
      t["kind"] = path->tier->kind;
      t["label"] = path->tier->label;
      t["matched"] = path->tier->matched;
      p["tier"] = std::move(t);
    }
    out["path"] = std::move(p);
  }
  nlohmann::ordered_json net;
  // The text is stored as "detail" for a command's egress description and as "url" for a fetch.
  switch (network.kind) {
    case NetworkClass::Kind::None: net["class"] = "none"; break;
    case NetworkClass::Kind::Egress:
      net["class"] = "egress";
      net["detail"] = network.text;
      break;
    case NetworkClass::Kind::PrivateNetwork:
      net["class"] = "private_network";
      net["url"] = network.text;
      break;
    case NetworkClass::Kind::PublicFetch:
      net["class"] = "public_fetch";
      net["url"] = network.text;
      break;
  }
  out["network"] = std::move(net);
  out["jail_applies"] = jail_applies;
  nlohmann::ordered_json j;
  if (!jail.present) {
    j["sandbox"] = "absent";
  } else {
    j["sandbox"] = "present";
    j["network_enabled"] = jail.network_enabled;
    j["writable_roots"] = jail.writable_roots;
    if (jail.temp_channel) j["temp_channel"] = *jail.temp_channel;
  }
  out["jail"] = std::move(j);
  return out;
}

// Invalid UTF-8 is replaced during the dump instead of throwing, and any other failure yields an
// empty object. Angles are escaped after the dump, because a backslash added earlier would itself
// be escaped.
std::string Evidence::render() const {
  std::string text;
  try {
    text = to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    text = "{}";
  }
  return escape_angles(text);
}

std::optional<fs::path> existing_dir(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  // The second check of `ec` covers a failure of is_directory itself.
  if (ec || !fs::is_directory(canonical, ec) || ec) return std::nullopt;
  return canonical;
}

// Refuses the home folder and its ancestors: with home /home/u, both /home and /home/u are
// refused, while /home/u/src passes.
bool boundable(const fs::path& path) {
  if (!path.has_relative_path()) return false;  // the file-system root
  auto home = path_policy::home_dir();
  if (!home) return true;
  std::error_code ec;
  auto canonical_home = fs::canonical(*home, ec);
  if (ec) return true;
  return !path_policy::starts_with_path(canonical_home, path);
}

void push_root(std::vector<fs::path>& roots, const fs::path& path) {
  if (!boundable(path)) return;
  for (const auto& root : roots)
    if (root.compare(path) == 0) return;
  roots.push_back(path);
}

// Gives no delta for a tool without a command argument. Just the Egress kind is passed on, so a
// fetched URL never asks for the sandbox's network here.
std::optional<ExecutionDelta> execution_delta(const Evidence& evidence, const json& arguments,
                                              const permission::GateContext& context) {
  if (permission::tool_facts(evidence.tool).command.empty()) return std::nullopt;
  std::optional<std::string> egress;
  if (evidence.network.kind == NetworkClass::Kind::Egress) egress = evidence.network.text;
  return escape_delta(arguments, context, egress).delta;
}

}  // namespace lumadrift::agent::judgment
