/*
 * Decides which places a sandboxed shell command may write and which it must not read, and
 * resolves those decisions to concrete paths. A policy gathers the inputs, among them a snapshot
 * of the folders registered as hidden. The read denies are derived from it as paths, partly masked
 * folders, and names or prefixes; the masked folders have the shape mask_around expands, and the
 * names and prefixes are what scan_blocked_names looks for on disk. The mount functions find the
 * other paths that reach the same file and depend on the table keeping file order.
 */
#include "agent-core/src/sandbox/policy.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

#include "agent-core/src/policy/credential_content.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/policy/toolchain_places.h"
#include "agent-core/src/sandbox/backend.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;

// Never fails: text that utf8_or_replacement would alter, or a path grant_path gives no result
// for, comes back unchanged, so callers can compare the result without a check.
fs::path normal_form(const fs::path& path) {
  const std::string& text = path.native();
  if (utf8_or_replacement(text) != text) return path;
  if (auto normal = path_policy::grant_path(path)) return *normal;
  return path;
}

// Tests the spelling first and the resolved path second, so a link such as /home/u/t that leads to
// /tmp/t counts too. A path that cannot be resolved, for instance because it does not exist yet,
// is judged by its spelling alone.
bool under_tmp(const fs::path& path) {
  auto in_tmp = [](const fs::path& p) {
    return path_policy::starts_with_path(p, "/tmp") || path_policy::starts_with_path(p, "/private/tmp");
  };
  if (in_tmp(path)) return true;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return in_tmp(ec ? path : canonical);
}

namespace {

struct HiddenDirs {
  std::mutex mutex;
  std::vector<fs::path> dirs;
};

// Allocated once and never freed, so it stays usable while static objects are being destroyed at
// exit.
HiddenDirs& hidden_registry() {
  static HiddenDirs* const registry = new HiddenDirs;
  return *registry;
}

}  // namespace

// Duplicates are found by comparing paths as given: two spellings of one folder are kept as two
// entries.
void register_hidden_dir(const fs::path& dir) {
  HiddenDirs& r = hidden_registry();
  std::lock_guard lock(r.mutex);
  if (std::find(r.dirs.begin(), r.dirs.end(), dir) == r.dirs.end()) r.dirs.push_back(dir);
}

// Returns a copy made under the lock, so the caller can walk it while other threads register more.
std::vector<fs::path> hidden_dirs() {
  HiddenDirs& r = hidden_registry();
  std::lock_guard lock(r.mutex);
  return r.dirs;
}

SandboxPolicy SandboxPolicy::for_bash(const std::optional<fs::path>& working_dir, const fs::path& scratch,
                                      bool network) {
  SandboxPolicy policy;
  if (working_dir) policy.writable_roots.push_back(*working_dir);
  policy.writable_roots.push_back(scratch);
  bool any_tmp = std::any_of(policy.writable_roots.begin(), policy.writable_roots.end(), under_tmp);
  // The scratch folder becomes the temp channel only when no writable root lies under /tmp. With
  // roots /home/u/p and /var/s it is set to /var/s; with scratch at /tmp/s it stays unset.
  if (!any_tmp) policy.temp_channel = scratch;
  policy.home = path_policy::home_dir();
  policy.private_dirs = path_policy::private_dirs();
  policy.private_exceptions = path_policy::private_exceptions();
  policy.network = network;
  // A relative value is ignored, as it would depend on the current directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && fs::path(runtime).is_absolute())
    policy.runtime_dir = fs::path(runtime);
  // The namespace is spelled out because inside this member function the plain name would find the
  // field instead of the function.
  policy.hidden_dirs = sandbox::hidden_dirs();
  if (policy.home)
    if (std::optional<std::string> identity = git_identity_text(*policy.home))
      policy.git_identity = sandbox_content_file("gitconfig", *identity);
  return policy;
}

ReadDenies read_denies(const SandboxPolicy& policy, const std::vector<fs::path>& canonical_roots) {
  ReadDenies denies;
  for (const auto& group : path_policy::read_groups()) {
    if (group.platform == path_policy::Platform::MacOS) continue;
    for (const auto& entry : group.entries) {
      switch (entry.kind) {
        case path_policy::EntryKind::HomeRelative:
          if (policy.home) denies.paths.push_back(normal_form(*policy.home / std::string(entry.pattern)));
          break;
        case path_policy::EntryKind::Absolute: denies.paths.push_back(normal_form(std::string(entry.pattern))); break;
        case path_policy::EntryKind::FileName: denies.names.emplace_back(entry.pattern); break;
        case path_policy::EntryKind::FileNamePrefix: {
          std::vector<std::string> exceptions(entry.exceptions.begin(), entry.exceptions.end());
          denies.prefixes.emplace_back(std::string(entry.pattern), std::move(exceptions));
          break;
        }
      }
    }
  }
  // Exceptions go through the same normal form as the private folders, or the prefix test below
  // could miss a match. A folder with an exception beneath it cannot be denied whole, so it goes
  // to `masked` together with those exceptions.
  std::vector<fs::path> exceptions;
  for (const auto& e : policy.private_exceptions) exceptions.push_back(normal_form(e));
  for (const auto& raw : policy.private_dirs) {
    fs::path dir = normal_form(raw);
    std::vector<fs::path> below;
    for (const auto& e : exceptions)
      if (e != dir && path_policy::starts_with_path(e, dir)) below.push_back(e);
    if (below.empty())
      denies.paths.push_back(dir);
    else
      denies.masked.emplace_back(dir, std::move(below));
  }
  // Hiding a place that holds a writable root would hide the root too.
  auto holds_root = [&](const fs::path& p) {
    // The test asks whether a root lies under p, not the reverse: root /home/u/.a/work removes a
    // deny on /home/u/.a, while a deny on /home/u/.a/work/x stays.
    return std::any_of(canonical_roots.begin(), canonical_roots.end(),
                       [&](const fs::path& root) { return path_policy::starts_with_path(root, p); });
  };
  std::erase_if(denies.paths, holds_root);
  std::erase_if(denies.masked, [&](const auto& m) { return holds_root(m.first); });
  // unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(denies.paths.begin(), denies.paths.end());
  denies.paths.erase(std::unique(denies.paths.begin(), denies.paths.end()), denies.paths.end());
  return denies;
}

// Lists what to hide so that only the exceptions stay visible. With /p/a/keep as the exception,
// /p/b is added whole, while /p/a is entered and everything in it but keep is added.
void mask_around(const fs::path& folder, const std::vector<fs::path>& exceptions, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (std::find(exceptions.begin(), exceptions.end(), p) != exceptions.end()) continue;
    std::error_code tec;
    // The link itself is examined, not its target, so a link to a folder is added as one entry and
    // never entered.
    auto status = it->symlink_status(tec);
    bool is_dir = !tec && fs::is_directory(status);
    bool leads_to_exception = is_dir && std::any_of(exceptions.begin(), exceptions.end(), [&](const fs::path& e) {
                                return e != p && path_policy::starts_with_path(e, p);
                              });
    if (leads_to_exception)
      mask_around(p, exceptions, out);
    else
      out.push_back(p);
  }
}

namespace {

bool blocked_name(const ReadDenies& denies, const std::string& name) {
  if (std::find(denies.names.begin(), denies.names.end(), name) != denies.names.end()) return true;
  for (const auto& [prefix, exceptions] : denies.prefixes) {
    // The name must be longer than the prefix: prefix "ab." blocks "ab.c" but not a file called
    // just "ab.".
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        std::find(exceptions.begin(), exceptions.end(), name) == exceptions.end())
      return true;
  }
  return false;
}

bool skipped_folder(const std::string& name) {
  for (const char* skip : {".git", "venv", ".venv", "dist", "target", "node_modules"})
    if (name == skip) return true;
  return false;
}

}  // namespace

// `budget` is shared by reference through the whole recursion and limits the total number of
// entries looked at, while `depth` grows per level. A budget of 0 afterwards means the scan may
// have stopped early.
void scan_blocked_names(const ReadDenies& denies, const fs::path& folder, size_t depth, size_t& budget,
                        std::vector<fs::path>& out) {
  if (depth > kScanDepth || budget == 0) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || budget == 0) return;
    // Charged before any test, so links and skipped folders use up budget as well.
    --budget;
    std::string name = utf8_or_replacement(it->path().filename().native());
    // The entry's own type as the listing gave it (no look-up per entry where the file system
    // tells it): a link is neither a file nor a folder here.
    std::error_code tec;
    if (it->is_symlink(tec) || tec) continue;
    if (it->is_regular_file(tec)) {
      // Only the few configuration names are opened and judged by what they hold.
      if (blocked_name(denies, name) || credential_config_with_secret(it->path())) out.push_back(it->path());
    } else if (!tec && it->is_directory(tec) && !skipped_folder(name)) {
      scan_blocked_names(denies, it->path(), depth + 1, budget, out);
    }
  }
}

namespace {

// Mount points write space, tab, line feed and backslash as three octal digits after a backslash.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The four characters \040 become one space (octal 40 is 32). A backslash without three octal
    // digits after it is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::vector<MountEntry> read_mount_table(const fs::path& mountinfo) {
  std::vector<MountEntry> table;
  std::ifstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // Splitting at blanks works because spaces inside a path are still escaped here; unescaping
    // comes after. Lines with fewer than five fields are skipped.
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    table.push_back({device, unescape_mount_field(root), unescape_mount_field(point)});
  }
  return table;
}

// Example: / and /mnt/b share a device, and /mnt/b shows its folder /home/u. For /home/u/k the
// path inside the device is /home/u/k, which relative to /home/u is k, giving the alias /mnt/b/k.
std::vector<fs::path> mount_aliases(const fs::path& path, const std::vector<MountEntry>& table) {
  // The mount the path is seen through: the last (topmost) with the longest mount point above it.
  const MountEntry* own = nullptr;
  size_t own_depth = 0;
  for (const auto& m : table) {
    if (!path_policy::starts_with_path(path, m.mount_point)) continue;
    size_t depth = static_cast<size_t>(std::distance(m.mount_point.begin(), m.mount_point.end()));
    // With >= a later mount on the same point replaces the earlier one, which it covers.
    if (!own || depth >= own_depth) {
      own = &m;
      own_depth = depth;
    }
  }
  std::vector<fs::path> out;
  if (!own) return out;
  struct stat original {};
  // lstat compares a link as itself, not its target; a path that does not exist has no aliases.
  if (::lstat(path.c_str(), &original) != 0) return out;
  const fs::path inside = own->root / path.lexically_relative(own->mount_point);
  for (const auto& m : table) {
    if (&m == own || m.device != own->device || !path_policy::starts_with_path(inside, m.root)) continue;
    fs::path alias = path_policy::normalize_path(m.mount_point / inside.lexically_relative(m.root));
    if (alias == path || std::find(out.begin(), out.end(), alias) != out.end()) continue;
    // Something mounted over it, or a folder of another name: only the same file counts.
    struct stat seen {};
    if (::lstat(alias.c_str(), &seen) == 0 && seen.st_dev == original.st_dev && seen.st_ino == original.st_ino)
      out.push_back(std::move(alias));
  }
  return out;
}

std::vector<fs::path> home_write_denied_paths(const fs::path& home) {
  std::vector<fs::path> out;
  for (std::string_view entry : path_policy::kProtectedHomeEntries) {
    // A trailing slash would leave an empty last component, making the path unequal to the same
    // one without it.
    if (entry.ends_with('/')) entry.remove_suffix(1);
    out.push_back(path_policy::normalize_path(home / entry));
  }
  return out;
}

}  // namespace lumadrift::agent::sandbox
