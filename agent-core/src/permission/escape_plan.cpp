#include "agent-core/src/permission/escape_plan.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/sandbox/policy.h"

namespace lumadrift::agent::judgment {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> existing_dir(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec || !fs::is_directory(canonical, ec) || ec) return std::nullopt;
  return canonical;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

std::optional<fs::path> canonical_home() {
  auto home = path_policy::home_dir();
  if (!home) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(*home, ec);
  return ec ? std::optional<fs::path>(*home) : canonical;
}

// Places an escape never opens for writing: the shell's start-up files, the session's autostart and
// service folders, the folders on the user's PATH and in git's own configuration, the credential
// folders, and the program's private folders.
std::vector<fs::path> protected_places() {
  std::vector<fs::path> out;
  if (auto home = canonical_home()) {
    for (const auto& p : sandbox::home_write_denied_paths(*home)) out.push_back(p);
    for (const char* rel : {".bash_logout", ".xprofile", ".xinitrc", ".xsession", ".xsessionrc", ".pam_environment",
                            ".config/autostart", ".config/systemd", ".config/environment.d", ".config/git",
                            ".config/fish", ".local/share/systemd", ".local/share/applications", ".local/bin", "bin"})
      out.push_back(*home / rel);
    for (const auto& group : path_policy::read_groups())
      for (const auto& entry : group.entries)
        if (entry.kind == path_policy::EntryKind::HomeRelative) out.push_back(*home / std::string(entry.pattern));
  }
  for (const auto& dir : path_policy::private_dirs()) out.push_back(sandbox::normal_form(dir));
  return out;
}

// A file is granted unless it lies in a protected place.
bool grantable_file(const fs::path& file, const std::vector<fs::path>& protected_list) {
  return std::none_of(protected_list.begin(), protected_list.end(),
                      [&](const fs::path& p) { return starts_with_components(file, p); });
}

// A folder is granted only when it neither lies in nor holds a protected place (so never the home
// folder, an ancestor of it, or the file-system root).
bool grantable_dir(const fs::path& dir, const std::vector<fs::path>& protected_list) {
  if (!dir.has_parent_path() || dir == dir.root_path()) return false;
  if (auto home = canonical_home(); home && starts_with_components(*home, dir)) return false;
  return std::none_of(protected_list.begin(), protected_list.end(), [&](const fs::path& p) {
    return starts_with_components(dir, p) || starts_with_components(p, dir);
  });
}

void push_root(std::vector<fs::path>& roots, const fs::path& path) {
  if (std::find(roots.begin(), roots.end(), path) != roots.end()) return;
  roots.push_back(path);
}

std::optional<fs::path> parent_of(const fs::path& path) {
  if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
  return path.parent_path();
}

// The narrowest place that lets the command write `target`: the file itself when it exists (the
// sandbox binds single files), the folder itself for a folder, the folder that will hold a new file;
// a place that no safe grant covers leaves the target unbounded.
void grant_target(const fs::path& target, bool creates_in_parent, const std::vector<fs::path>& protected_list,
                  std::vector<fs::path>& roots, std::vector<fs::path>& unbounded) {
  std::error_code ec;
  fs::path canonical = fs::canonical(target, ec);
  if (!ec && !creates_in_parent) {
    auto status = fs::status(canonical, ec);
    if (!ec && fs::is_regular_file(status) && grantable_file(canonical, protected_list)) {
      push_root(roots, canonical);
      return;
    }
    if (!ec && fs::is_directory(status) && grantable_dir(canonical, protected_list)) {
      push_root(roots, canonical);
      return;
    }
    if (!ec && (fs::is_regular_file(status) || fs::is_directory(status))) {
      unbounded.push_back(target);
      return;
    }
  }
  auto parent = parent_of(target);
  auto dir = parent ? existing_dir(*parent) : std::nullopt;
  if (dir && grantable_dir(*dir, protected_list) && grantable_file(*dir / target.filename(), protected_list)) {
    push_root(roots, *dir);
  } else {
    unbounded.push_back(target);
  }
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
  const std::vector<fs::path> protected_list = protected_places();
  for (const auto& target : bash_security::outside_write_targets(command, base, dir_text, extra))
    grant_target(target, false, protected_list, roots, plan.unbounded);
  // Removing an entry writes the folder that holds it.
  if (auto deleted = bash_security::outside_deletion_target(command, base, dir_text, extra))
    grant_target(*deleted, true, protected_list, roots, plan.unbounded);

  if (egress && !context.network_open) {
    plan.delta = ExecutionDelta{roots, true, false};
    plan.network = egress;
  } else if (!roots.empty()) {
    plan.delta = ExecutionDelta{roots, false, false};
  }
  return plan;
}

}  // namespace lumadrift::agent::judgment
