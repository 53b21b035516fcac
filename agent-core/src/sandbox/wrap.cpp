#include "agent-core/src/sandbox/wrap.h"

#include <algorithm>
#include <system_error>

#include "agent-core/src/path_policy.h"
#include "agent-core/src/process_api/user_network.h"
#include "agent-core/src/sandbox/syscall_filter.h"

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;

std::vector<fs::path> canonical_roots(const SandboxPolicy& policy) {
  std::vector<fs::path> roots;
  for (const auto& root : policy.writable_roots) {
    std::error_code ec;
    fs::path canonical;
    if (root.is_absolute()) canonical = fs::canonical(root, ec);
    // A single file is a root too: an escape grants the one file a command writes.
    auto is_dir_or_file = [](const fs::path& p) {
      std::error_code e;
      auto status = fs::status(p, e);
      return !e && (fs::is_directory(status) || fs::is_regular_file(status));
    };
    if (!root.is_absolute() || ec || !is_dir_or_file(canonical))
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

// Variables that lead a command to the desktop session, its buses, agents, display and sound.
constexpr const char* kSessionVariables[] = {"DISPLAY",
                                             "WAYLAND_DISPLAY",
                                             "WAYLAND_SOCKET",
                                             "XAUTHORITY",
                                             "DBUS_SESSION_BUS_ADDRESS",
                                             "DBUS_SYSTEM_BUS_ADDRESS",
                                             "AT_SPI_BUS_ADDRESS",
                                             "SSH_AUTH_SOCK",
                                             "SSH_AGENT_PID",
                                             "GPG_AGENT_INFO",
                                             "GNOME_KEYRING_CONTROL",
                                             "GNOME_KEYRING_PID",
                                             "PULSE_SERVER",
                                             "PULSE_COOKIE",
                                             "PIPEWIRE_REMOTE",
                                             "SESSION_MANAGER",
                                             "XDG_SESSION_COOKIE",
                                             "SWAYSOCK",
                                             "I3SOCK",
                                             "KRB5CCNAME"};

bool is_real_dir(const fs::path& p) {
  auto status = no_follow(p);
  return fs::is_directory(status);
}

bool inside_any(const fs::path& p, const std::vector<fs::path>& roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const fs::path& r) { return path_policy::starts_with_path(p, r); });
}

bool holds_any(const fs::path& dir, const std::vector<fs::path>& roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const fs::path& r) { return path_policy::starts_with_path(r, dir); });
}

// A folder hidden whole: an empty tmpfs in its place (only passable, not listable, when something
// inside is bound back), then the visible parts bound back in, writable only inside a writable root.
void hide_folder(Args& a, const fs::path& dir, const std::vector<fs::path>& visible,
                 const std::vector<fs::path>& roots) {
  std::vector<fs::path> back;
  for (const auto& v : visible)
    if (v != dir && path_policy::starts_with_path(v, dir) && fs::exists(no_follow(v)) && !fs::is_symlink(no_follow(v)))
      back.push_back(v);
  const bool passable = !back.empty() || holds_any(dir, roots);
  a.add("--perms", passable ? "0111" : "0000", "--tmpfs", dir);
  for (const auto& v : back) a.add(inside_any(v, roots) ? "--bind" : "--ro-bind", v, v);
}

// The places of the desktop session and the system's services: /run (its sockets: the system bus,
// container engines, the service manager) with only the resolver's folder put back, the session's
// runtime folder and /tmp (display, bus and agent sockets live there too).
void minimal_world(Args& a, const SandboxPolicy& policy, bool tmp_channel) {
  if (is_real_dir("/run")) {
    a.add("--tmpfs", "/run");
    std::error_code ec;
    fs::path resolv = fs::canonical("/etc/resolv.conf", ec);
    if (!ec && path_policy::starts_with_path(resolv, "/run") && resolv.parent_path() != "/run")
      a.add("--ro-bind", resolv.parent_path(), resolv.parent_path());
  }
  if (is_real_dir("/var/run")) a.add("--tmpfs", "/var/run");
  if (policy.runtime_dir) {
    fs::path runtime = normal_form(*policy.runtime_dir);
    // Also below the new /run: programs that expect the folder find it, empty and private.
    if (is_real_dir(runtime)) a.add("--tmpfs", runtime);
  }
  if (!tmp_channel && is_real_dir("/tmp")) a.add("--tmpfs", "/tmp");
}

}  // namespace

BubblewrapPlan bubblewrap_plan(const SandboxPolicy& policy, const SpawnSpec& spec, const fs::path& mask_source,
                               const std::optional<std::string>& filter, const std::optional<fs::path>& resolver) {
  const std::vector<fs::path> roots = canonical_roots(policy);
  BubblewrapPlan plan;
  Args a;
  // Namespaces of its own for users (the caller's ids, no capabilities, no nested user namespaces),
  // IPC, host name, control groups and processes, and a terminal session of its own.
  a.add("--die-with-parent", "--unshare-user");
  // bubblewrap keeps nested user namespaces out by moving the command into one of its own; the
  // network stack must join the namespace that owns the network, which a networked run's command
  // therefore stays in. The system-call filter refuses new user namespaces either way.
  if (!policy.network) a.add("--disable-userns");
  a.add("--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try", "--unshare-pid", "--new-session", "--cap-drop",
        "ALL");
  a.add("--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc");

  std::optional<fs::path> channel;
  if (policy.temp_channel) {
    std::error_code ec;
    fs::path canonical = fs::canonical(*policy.temp_channel, ec);
    if (!ec && std::none_of(roots.begin(), roots.end(), under_tmp)) channel = canonical;
  }
  minimal_world(a, policy, channel.has_value());

  // Private and hidden folders that hold a writable root go first, so the root's own bind below
  // puts it back inside them.
  std::vector<fs::path> private_dirs, hidden;
  for (const auto& d : policy.private_dirs) private_dirs.push_back(normal_form(d));
  for (const auto& d : policy.hidden_dirs) hidden.push_back(normal_form(d));
  std::vector<fs::path> exceptions;
  for (const auto& e : policy.private_exceptions) exceptions.push_back(normal_form(e));
  std::vector<std::pair<fs::path, const std::vector<fs::path>*>> whole;
  for (const auto& d : private_dirs) whole.emplace_back(d, &exceptions);
  static const std::vector<fs::path> nothing;
  for (const auto& d : hidden) whole.emplace_back(d, &nothing);
  std::sort(whole.begin(), whole.end());
  whole.erase(std::unique(whole.begin(), whole.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
              whole.end());
  auto outermost = [&](const fs::path& d) {
    return std::none_of(whole.begin(), whole.end(),
                        [&](const auto& w) { return w.first != d && path_policy::starts_with_path(d, w.first); });
  };
  for (const auto& [dir, visible] : whole)
    if (is_real_dir(dir) && outermost(dir) && holds_any(dir, roots)) hide_folder(a, dir, *visible, roots);

  if (channel) a.add("--bind", *channel, "/tmp");
  for (const auto& root : roots) a.add("--bind", root, root);
  // The private /tmp is as read-only as the rest; the roots bound into it stay writable.
  if (!channel && is_real_dir("/tmp")) a.add("--remount-ro", "/tmp");

  // Inside, /tmp is a private tmpfs (or the scratch folder) that holds only the writable roots: a
  // place below /tmp outside every root does not exist there, so it needs no mask, and bubblewrap
  // could not make a mount point for one in the read-only /tmp.
  const bool tmp_replaced = is_real_dir("/tmp");
  auto absent_inside = [&](const fs::path& p) {
    return tmp_replaced && path_policy::starts_with_path(p, "/tmp") && !inside_any(p, roots);
  };

  if (policy.home) {
    std::vector<fs::path> denied = home_write_denied_paths(*policy.home);
    denied.erase(std::unique(denied.begin(), denied.end()), denied.end());
    for (const auto& p : denied)
      if (exists_following(p) && !absent_inside(p)) a.add("--ro-bind", p, p);
  }

  // The sensitive places and names; the private folders are hidden whole below instead of entry by
  // entry, so what the program creates in them later is hidden too.
  SandboxPolicy sensitive = policy;
  sensitive.private_dirs.clear();
  sensitive.private_exceptions.clear();
  ReadDenies denies = read_denies(sensitive, roots);
  std::vector<fs::path> masks;
  for (const auto& p : denies.paths) {
    auto status = no_follow(p);
    if (fs::exists(status) && !fs::is_symlink(status)) masks.push_back(p);
  }
  size_t budget = kScanBudget;
  for (const auto& root : roots)
    if (is_real_dir(root)) scan_blocked_names(denies, root, 0, budget, masks);
  // Secrets files by name in the home folder itself (a ".env" beside the dotfiles) and in other
  // programs' folders under ~/.config, which no root may hold.
  if (policy.home) {
    const fs::path home = normal_form(*policy.home);
    if (is_real_dir(home)) scan_blocked_names(denies, home, kScanDepth, budget, masks);
    if (is_real_dir(home / ".config")) scan_blocked_names(denies, home / ".config", kScanDepth - 2, budget, masks);
  }
  // A file is what it is, not where it is seen: the same places through every other mount of
  // their file system (the home folder bound a second time elsewhere).
  const std::vector<MountEntry> mounts = read_mount_table();
  for (size_t i = 0, n = masks.size(); i < n; ++i)
    for (fs::path& alias : mount_aliases(masks[i], mounts)) masks.push_back(std::move(alias));
  // The private folders too, hidden whole there (their exceptions are reached at their own place).
  for (const auto& [dir, visible] : whole)
    if (is_real_dir(dir))
      for (fs::path& alias : mount_aliases(dir, mounts))
        if (!holds_any(alias, roots)) masks.push_back(std::move(alias));
  std::sort(masks.begin(), masks.end());
  masks.erase(std::unique(masks.begin(), masks.end()), masks.end());
  std::vector<fs::path> kept;
  for (const auto& m : masks)
    if (kept.empty() || !path_policy::starts_with_path(m, kept.back())) kept.push_back(m);
  for (const auto& m : kept) {
    if (absent_inside(m)) continue;
    auto status = no_follow(m);
    if (fs::is_regular_file(status))
      a.add("--ro-bind", mask_source, m);
    else if (fs::is_directory(status))
      a.add("--perms", "0000", "--tmpfs", m);
  }
  for (const auto& [dir, visible] : whole)
    if (is_real_dir(dir) && outermost(dir) && !holds_any(dir, roots) && !absent_inside(dir))
      hide_folder(a, dir, *visible, roots);

  // A networked run resolves names through its network stack: the host's resolver may listen on
  // its own loopback, which the namespace does not reach.
  if (policy.network && resolver) {
    std::error_code ec;
    fs::path target = fs::canonical("/etc/resolv.conf", ec);
    if (ec) target = "/etc/resolv.conf";
    if (fs::exists(no_follow(target)) && !absent_inside(target)) a.add("--ro-bind", *resolver, target);
  }

  for (const char* name : kSessionVariables) a.add("--unsetenv", name);
  if (filter) a.add("--seccomp", std::to_string(kFilterFd));
  // A network namespace of its own either way; with the network allowed the sandbox reports it,
  // waits until the user-mode stack is up and holds the stack's lifeline (see user_network.h).
  a.add("--unshare-net");
  if (policy.network)
    a.add("--info-fd", std::to_string(kInfoFd), "--block-fd", std::to_string(kBlockFd), "--sync-fd",
          std::to_string(kSyncFd));
  a.add("--chdir", spec.cwd, "--", spec.program);
  for (const auto& arg : spec.args) a.add(arg);
  plan.args = std::move(a.list);
  return plan;
}

std::vector<std::string> bubblewrap_args(const SandboxPolicy& policy, const SpawnSpec& spec,
                                         const fs::path& mask_source, const std::optional<std::string>& filter) {
  return bubblewrap_plan(policy, spec, mask_source, filter, std::nullopt).args;
}

SpawnSpec wrap(const SandboxBackend& backend, const SandboxPolicy& policy, SpawnSpec spec) {
  if (backend.kind != SandboxBackend::Kind::Bubblewrap)
    throw SandboxError("the macOS sandbox is not available on this system");
  fs::path mask_source = deny_placeholder().value_or("/dev/null");
  std::optional<std::string> filter = syscall_filter_path();
  if (!filter) throw SandboxError("the system-call filter could not be built");
  SpawnSpec wrapped;
  std::optional<fs::path> resolver;
  if (policy.network) {
    std::optional<std::string> stack = find_user_network_program();
    if (!stack)
      throw SandboxError(
          "network access inside the sandbox needs slirp4netns, which is not installed; without it the command "
          "would share this machine's loopback services and local sockets");
    wrapped.user_network = UserNetwork{*stack, kInfoFd, kBlockFd, kSyncFd};
    resolver = sandbox_resolver_file();
  }
  BubblewrapPlan plan = bubblewrap_plan(policy, spec, mask_source, filter, resolver);
  wrapped.args = std::move(plan.args);
  wrapped.read_fds = {{kFilterFd, *filter}};
  // Abstract sockets are out of every mask's reach; the namespace of its own already keeps the
  // host's away, the kernel's scope (where it has one) adds to that.
  wrapped.scope_abstract_sockets = true;
  wrapped.program = backend.program.string();
  wrapped.cwd = std::move(spec.cwd);
  wrapped.env = std::move(spec.env);
  return wrapped;
}

}  // namespace lumadrift::agent::sandbox
