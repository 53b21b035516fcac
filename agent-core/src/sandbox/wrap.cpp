#include "agent-core/src/sandbox/wrap.h"

#include <algorithm>
#include <system_error>

#include "agent-core/src/path_policy.h"

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;

std::vector<fs::path> canonical_roots(const SandboxPolicy& policy) {
  std::vector<fs::path> roots;
  for (const auto& root : policy.writable_roots) {
    std::error_code ec;
    fs::path canonical;
    if (root.is_absolute()) canonical = fs::canonical(root, ec);
    if (!root.is_absolute() || ec || !fs::is_directory(canonical, ec) || ec)
      throw SandboxError(fmt::format("writable root {} is not an existing absolute directory", root.string()));
    if (canonical == canonical.root_path()) throw SandboxError("refusing to make the filesystem root writable");
    if (std::find(roots.begin(), roots.end(), canonical) == roots.end()) roots.push_back(canonical);
  }
  return roots;
}

namespace {

struct Args {
  std::vector<std::string> list;
  template <typename... T>
  void add(const T&... items) {
    (list.push_back(text(items)), ...);
  }
  static std::string text(const char* s) { return s; }
  static std::string text(const std::string& s) { return s; }
  static std::string text(const fs::path& p) { return p.string(); }
};

bool exists_following(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::file_status no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec);
}

}  // namespace

std::vector<std::string> bubblewrap_args(const SandboxPolicy& policy, const SpawnSpec& spec,
                                         const fs::path& mask_source) {
  const std::vector<fs::path> roots = canonical_roots(policy);
  Args a;
  a.add("--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev", "--unshare-pid", "--proc", "/proc",
        "--new-session");

  if (policy.temp_channel) {
    std::error_code ec;
    fs::path channel = fs::canonical(*policy.temp_channel, ec);
    if (!ec && std::none_of(roots.begin(), roots.end(), under_tmp)) a.add("--bind", channel, "/tmp");
  }
  for (const auto& root : roots) a.add("--bind", root, root);

  if (policy.home) {
    std::vector<fs::path> denied = home_write_denied_paths(*policy.home);
    denied.erase(std::unique(denied.begin(), denied.end()), denied.end());
    for (const auto& p : denied)
      if (exists_following(p)) a.add("--ro-bind", p, p);
  }

  for (const auto& root : roots) {
    fs::path git = root / ".git";
    auto status = no_follow(git);
    if (fs::is_regular_file(status)) {
      a.add("--ro-bind", git, git);
    } else if (fs::is_directory(status)) {
      a.add("--bind", git, git);
      for (const char* part : {"hooks", "config"}) {
        fs::path sub = git / part;
        auto sub_status = no_follow(sub);
        if (fs::exists(sub_status) && !fs::is_symlink(sub_status))
          a.add("--ro-bind", sub, sub);
        else if (!fs::exists(sub_status) && std::string_view(part) == "hooks")
          a.add("--tmpfs", sub, "--remount-ro", sub);
      }
    }
  }

  ReadDenies denies = read_denies(policy, roots);
  std::vector<fs::path> masks;
  for (const auto& p : denies.paths) {
    auto status = no_follow(p);
    if (fs::exists(status) && !fs::is_symlink(status)) masks.push_back(p);
  }
  for (const auto& [folder, exceptions] : denies.masked) mask_around(folder, exceptions, masks);
  size_t budget = kScanBudget;
  for (const auto& root : roots) scan_blocked_names(denies, root, 0, budget, masks);
  std::sort(masks.begin(), masks.end());
  masks.erase(std::unique(masks.begin(), masks.end()), masks.end());
  std::vector<fs::path> outermost;
  for (const auto& m : masks)
    if (outermost.empty() || !path_policy::starts_with_path(m, outermost.back())) outermost.push_back(m);
  for (const auto& m : outermost) {
    auto status = no_follow(m);
    if (fs::is_regular_file(status))
      a.add("--ro-bind", mask_source, m);
    else if (fs::is_directory(status))
      a.add("--perms", "0000", "--tmpfs", m);
  }

  if (!policy.network) a.add("--unshare-net");
  a.add("--chdir", spec.cwd, "--", spec.program);
  for (const auto& arg : spec.args) a.add(arg);
  return a.list;
}

SpawnSpec wrap(const SandboxBackend& backend, const SandboxPolicy& policy, SpawnSpec spec) {
  if (backend.kind != SandboxBackend::Kind::Bubblewrap)
    throw SandboxError("the macOS sandbox is not available on this system");
  fs::path mask_source = deny_placeholder().value_or("/dev/null");
  SpawnSpec wrapped;
  wrapped.args = bubblewrap_args(policy, spec, mask_source);
  wrapped.program = backend.program.string();
  wrapped.cwd = std::move(spec.cwd);
  wrapped.env = std::move(spec.env);
  return wrapped;
}

}  // namespace lumadrift::agent::sandbox
