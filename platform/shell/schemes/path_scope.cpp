/*
 * Decides whether a local path lies inside a list of allowed entries. Entries and candidates alike
 * go through canonical_for_check, so both sides are compared in the same form, and an empty
 * result, as for a relative path, matches nothing. The mutex guards the entry list.
 */
#include "platform/shell/schemes/path_scope.h"

namespace lumadrift::shell {

namespace fs = std::filesystem;

fs::path canonical_for_check(const fs::path& path) {
  if (!path.is_absolute()) return {};
  std::error_code ec;
  fs::path existing = path.lexically_normal();
  fs::path rest;
  // symlink_status does not follow the link, so a dangling one counts as existing; canonical()
  // then fails on it and the path is refused.
  while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
    rest = existing.filename() / rest;
    existing = existing.parent_path();
  }
  fs::path base = fs::canonical(existing, ec);
  if (ec) return {};
  // A dangling symbolic link as the last existing component is resolved by canonical() failing;
  // the remaining components are plain names (".." already folded by lexically_normal).
  return rest.empty() ? base : (base / rest).lexically_normal();
}

void PathScope::add_pattern(std::string_view pattern, const fs::path& app_data) {
  constexpr std::string_view var = "$APPDATA";
  if (pattern.substr(0, var.size()) != var) return;
  std::string_view rest = pattern.substr(var.size());
  if (rest.empty())
    allow_exact(app_data);
  else if (rest == "/**" || rest == "/*")
    allow_tree(app_data);
}

void PathScope::allow_exact(const fs::path& path) {
  std::lock_guard lock(mutex_);
  entries_.push_back({canonical_for_check(path), false});
}

void PathScope::allow_tree(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  entries_.push_back({canonical_for_check(folder), true});
}

bool PathScope::allows(const fs::path& path) const {
  fs::path candidate = canonical_for_check(path);
  if (candidate.empty()) return false;
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.path.empty()) continue;
    if (candidate == entry.path) return true;
    if (!entry.recursive) continue;
    // With an entry "/data/app", "/data/app/x" gives "x" and passes, while "/data/app2" gives
    // "../app2" and does not, though a plain text prefix test would let it through.
    auto rel = candidate.lexically_relative(entry.path);
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
  }
  return false;
}

}  // namespace lumadrift::shell
