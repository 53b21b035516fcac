/*
 * Works out which extra rights a sandboxed shell command would need to do its work: folders to
 * write to and, where required, the network. `escape_delta` takes the command from the tool
 * arguments, asks bash_security for its write and deletion targets outside the jail, and turns
 * each target into a folder. A folder that can be granted joins the roots; otherwise the target
 * itself is listed as unbounded. The helpers compare canonical paths, so symbolic links are
 * resolved before a root is judged.
 */
#include "agent-core/src/judgment/escape_plan.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/path_policy.h"

namespace lumadrift::agent::judgment {
namespace {

namespace fs = std::filesystem;

// fs::canonical fails for a path that does not exist, so a missing folder yields nothing; the
// error_code overloads keep that from throwing.
std::optional<fs::path> existing_dir(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec || !fs::is_directory(canonical, ec) || ec) return std::nullopt;
  return canonical;
}

// Compares whole components, so /a/bc does not count as lying under /a/b, as it would in a plain
// text comparison. A path counts as its own prefix.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// A root that contains the home folder (or is the file-system root) is never granted.
bool boundable(const fs::path& path) {
  if (!path.has_parent_path() || path == path.root_path()) return false;
  auto home = path_policy::home_dir();
  if (!home) return true;
  std::error_code ec;
  fs::path canonical_home = fs::canonical(*home, ec);
  if (ec) return true;
  // With the home folder /home/u, both /home and /home/u are refused while /home/u/docs passes.
  return !starts_with_components(canonical_home, path);
}

void push_root(std::vector<fs::path>& roots, const fs::path& path) {
  if (!boundable(path)) return;
  if (std::find(roots.begin(), roots.end(), path) != roots.end()) return;
  roots.push_back(path);
}

// Grants `dir` when it is an existing, boundable directory; otherwise `target` is unbounded.
void grant_or_unbounded(const std::optional<fs::path>& dir, const fs::path& target, std::vector<fs::path>& roots,
                        std::vector<fs::path>& unbounded) {
  auto canonical = dir ? existing_dir(*dir) : std::nullopt;
  if (canonical && boundable(*canonical)) {
    push_root(roots, *canonical);
  } else {
    unbounded.push_back(target);
  }
}

// The parent of the root is the root itself, so this check stops it from being returned as its own
// folder.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
  return path.parent_path();
}

}  // namespace

EscapePlan escape_delta(const nlohmann::json& arguments, const permission::GateContext& context,
                        const std::optional<std::string>& egress) {
  EscapePlan plan;
  if (!arguments.is_object() || !context.sandboxed) return plan;
  auto command_it = arguments.find("command");
  if (command_it == arguments.end() || !command_it->is_string()) return plan;
  const std::string command = command_it->get<std::string>();

  std::optional<std::string> workdir;
  if (auto it = arguments.find("workdir"); it != arguments.end() && it->is_string()) workdir = it->get<std::string>();
  const std::optional<fs::path> base = context.workspace ? context.workspace : context.scratch_dir;
  const auto cwd = bash_security::BashCwd::make(workdir, base, context.cwd_drifted);
  const std::optional<std::string> dir_text = cwd.path ? bash_security::utf8_text(*cwd.path) : std::nullopt;
  std::vector<fs::path> extra;
  if (context.scratch_dir) extra.push_back(*context.scratch_dir);

  std::vector<fs::path> roots;
  for (const auto& target : bash_security::outside_write_targets(command, base, dir_text, extra)) {
    std::error_code ec;
    const bool is_dir = fs::is_directory(target, ec) && !ec;
    // An existing directory is granted itself; for a file, present or not yet created, the folder
    // around it is granted: /data/out/f.txt gives /data/out.
    std::optional<fs::path> dir = is_dir ? std::optional<fs::path>(target) : parent_of(target);
    grant_or_unbounded(dir, target, roots, plan.unbounded);
  }
  if (auto deleted = bash_security::outside_deletion_target(command, base, dir_text, extra)) {
    // Removing an entry changes the folder that holds it, so the parent is used even when the
    // target is a directory.
    grant_or_unbounded(parent_of(*deleted), *deleted, roots, plan.unbounded);
  }

  // Network access is requested even when no roots were found. Without it and without roots the
  // delta stays empty, though `unbounded` may still hold targets.
  if (egress && !context.network_open) {
    plan.delta = ExecutionDelta{roots, true, false};
    plan.network = egress;
  } else if (!roots.empty()) {
    plan.delta = ExecutionDelta{roots, false, false};
  }
  return plan;
}

}  // namespace lumadrift::agent::judgment
