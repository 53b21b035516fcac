#include "agent-core/src/sandbox/wrap.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/policy/toolchain_places.h"
#include "agent-core/src/process_api/user_network.h"
#include "agent-core/src/sandbox/landlock.h"
#include "agent-core/src/sandbox/syscall_filter.h"
#include "platform/base/ascii.h"
#include "platform/log/logger.h"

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

namespace {

// ---- the world ----------------------------------------------------------------------------------
// Nothing is there unless listed: the system's folders read-only, fresh /dev, /proc, /run and /tmp,
// the writable roots, and of the home folder the toolchain table's places. Everything else of the
// machine, the home folder's other contents above all, is absent: no list of what to hide has to
// know every program's secrets.

// Top-level system folders; those that are links (the merged-usr layout's /bin -> usr/bin) are made
// as the same links.
constexpr const char* kSystemFolders[] = {"/usr",   "/bin",    "/sbin", "/lib", "/lib32",
                                          "/lib64", "/libx32", "/etc",  "/opt"};

// The folders the dynamic loader is configured to search (/etc/ld.so.conf and what it includes).
void loader_folders(const fs::path& file, size_t depth, std::vector<fs::path>& out) {
  if (depth > 4) return;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::string_view t = trim(std::string_view(line).substr(0, line.find('#')));
    if (t.empty()) continue;
    if (t.starts_with("include")) {
      const fs::path pattern(std::string(trim(t.substr(7))));
      const std::string name = pattern.filename().native();
      const size_t star = name.find('*');
      if (star == std::string::npos) {
        loader_folders(pattern, depth + 1, out);
        continue;
      }
      std::vector<fs::path> files;
      std::error_code ec;
      for (fs::directory_iterator it(pattern.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().native();
        if (n.starts_with(name.substr(0, star)) && n.ends_with(name.substr(star + 1))) files.push_back(it->path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) loader_folders(f, depth + 1, out);
    } else if (t.front() == '/') {
      out.emplace_back(std::string(t));
    }
  }
}

// A place the world may show: its real location is no secret and not the home folder's private
// data (a toolchain link into ~/.ssh shows nothing).
bool showable(const fs::path& place, const path_policy::ReadClassifier& classifier) {
  std::error_code ec;
  const fs::path real = fs::canonical(place, ec);
  if (ec) return false;
  auto block = classifier.classify(real);
  return !block || (block->weak && block->label != path_policy::kHomePrivateLabel);
}

void system_world(Args& a, std::vector<fs::path>& shown, const std::optional<fs::path>& home) {
  for (const char* name : kSystemFolders) {
    const fs::path p(name);
    const auto status = no_follow(p);
    if (fs::is_symlink(status)) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(p, ec);
      if (!ec) a.add("--symlink", target, p);
    } else if (fs::is_directory(status)) {
      a.add("--ro-bind", p, p);
      shown.push_back(p);
    }
  }
  // The other links at the top (a home folder under /var/home, reached as /home): only the names,
  // which lead nowhere unless what they name is in the world.
  std::vector<fs::path> links;
  std::error_code ec;
  for (fs::directory_iterator it("/", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!fs::is_symlink(no_follow(p))) continue;
    if (std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders), [&](const char* s) { return p == s; }))
      continue;
    links.push_back(p);
  }
  std::sort(links.begin(), links.end());
  for (const auto& p : links) {
    std::error_code lec;
    const fs::path target = fs::read_symlink(p, lec);
    if (!lec) a.add("--symlink", target, p);
  }
  // The loader's folders elsewhere (never the home folder's).
  std::vector<fs::path> loader;
  loader_folders("/etc/ld.so.conf", 0, loader);
  for (const auto& dir : loader) {
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(real, ec) || inside_any(real, shown)) continue;
    if (home && path_policy::starts_with_path(real, *home)) continue;
    a.add("--ro-bind", real, real);
    shown.push_back(real);
  }
  a.add("--dev", "/dev", "--proc", "/proc");
  // The processor count programs read to size their builds.
  if (is_real_dir("/sys/devices/system/cpu")) a.add("--ro-bind", "/sys/devices/system/cpu", "/sys/devices/system/cpu");
  // Of /var only the link to /run.
  if (fs::is_symlink(no_follow("/var/run"))) {
    std::error_code ec;
    const fs::path target = fs::read_symlink("/var/run", ec);
    if (!ec) a.add("--symlink", target, "/var/run");
  }
}

// The home folder's hidden entries (other programs' data and settings) and ~/snap, when a writable
// root shows the whole home folder: hidden except the toolchain places and the way to them.
void home_private_masks(const fs::path& home, const std::vector<HomePlace>& places, std::vector<fs::path>& out) {
  std::vector<fs::path> keep;
  keep.reserve(places.size());
  for (const auto& p : places) keep.push_back(p.path);
  std::error_code ec;
  for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().native();
    if (!name.starts_with('.') && name != "snap") continue;
    if (std::find(keep.begin(), keep.end(), p) != keep.end()) continue;
    const bool leads = fs::is_directory(no_follow(p)) && std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) {
                         return path_policy::starts_with_path(k, p);
                       });
    if (leads)
      mask_around(p, keep, out);
    else
      out.push_back(p);
  }
}

// The private folders' exceptions that exist outside the roots.
std::vector<fs::path> visible_exceptions(const SandboxPolicy& policy, const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  for (const auto& raw : policy.private_exceptions) {
    const fs::path e = normal_form(raw);
    const auto status = no_follow(e);
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) continue;
    if (inside_any(e, roots) || std::find(out.begin(), out.end(), e) != out.end()) continue;
    out.push_back(e);
  }
  return out;
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

}  // namespace

KernelConfinement kernel_confinement(const SandboxPolicy& policy) {
  const std::vector<fs::path> roots = canonical_roots(policy);
  KernelConfinement rules;
  rules.apply = start_confined;
  std::vector<fs::path> read;
  for (const char* name : kSystemFolders)
    if (is_real_dir(name)) read.emplace_back(name);
  std::vector<fs::path> loader;
  loader_folders("/etc/ld.so.conf", 0, loader);
  const std::optional<fs::path> home = policy.home ? std::optional<fs::path>(normal_form(*policy.home)) : std::nullopt;
  for (const auto& dir : loader) {
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    if (ec || inside_any(real, read) || (home && path_policy::starts_with_path(real, *home))) continue;
    read.push_back(real);
  }
  read.emplace_back("/proc");
  read.emplace_back("/sys/devices/system/cpu");
  if (policy.network) {
    std::error_code ec;
    const fs::path resolv = fs::canonical("/etc/resolv.conf", ec);
    if (!ec && !inside_any(resolv, read)) read.push_back(resolv);
  }
  std::vector<fs::path> write(roots);
  if (home) {
    const path_policy::ReadClassifier classifier;
    for (const auto& p : existing_toolchain_places(*home)) {
      if (!showable(p.path, classifier)) continue;
      (p.access == PlaceAccess::Writable ? write : read).push_back(p.path);
    }
  }
  for (const auto& e : visible_exceptions(policy, roots)) read.push_back(e);
  if (policy.git_identity) read.push_back(*policy.git_identity);
  rules.read_paths = texts(read);
  rules.write_paths = texts(write);
  rules.device_paths = {"/dev/null",    "/dev/zero", "/dev/full", "/dev/random",
                        "/dev/urandom", "/dev/tty",  "/dev/ptmx", "/dev/pts"};
  rules.network = policy.network;
  return rules;
}

namespace {

// Folders hidden whole, with the parts of each that stay visible: the program's private folders
// (their exceptions visible) and the folders registered hidden (nothing visible), outermost first
// in path order.
struct WholeFolders {
  std::vector<fs::path> exceptions;
  std::vector<std::pair<fs::path, const std::vector<fs::path>*>> list;

  explicit WholeFolders(const SandboxPolicy& policy) {
    static const std::vector<fs::path> nothing;
    for (const auto& e : policy.private_exceptions) exceptions.push_back(normal_form(e));
    list.reserve(policy.private_dirs.size() + policy.hidden_dirs.size());
    for (const auto& d : policy.private_dirs) list.emplace_back(normal_form(d), &exceptions);
    for (const auto& d : policy.hidden_dirs) list.emplace_back(normal_form(d), &nothing);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
               list.end());
  }
  WholeFolders(const WholeFolders&) = delete;
  WholeFolders& operator=(const WholeFolders&) = delete;

  bool outermost(const fs::path& d) const {
    return std::none_of(list.begin(), list.end(),
                        [&](const auto& w) { return w.first != d && path_policy::starts_with_path(d, w.first); });
  }
};

// The sensitive places where the real file system shows through a root: the sensitive-path
// groups' places, the secrets files by name and the configuration files that hold a credential
// anywhere below a root, and, with the whole home folder in a root, its other programs' data. Every
// folder of the roots is looked at: how large the workspace is decides nothing about what is found.
std::vector<fs::path> sensitive_places(const SandboxPolicy& policy, const std::vector<fs::path>& roots,
                                       const std::optional<fs::path>& home, const std::vector<HomePlace>& places) {
  // The private folders are hidden whole instead of entry by entry, so what the program creates
  // in them later is hidden too.
  SandboxPolicy sensitive = policy;
  sensitive.private_dirs.clear();
  sensitive.private_exceptions.clear();
  ReadDenies denies = read_denies(sensitive, roots);
  std::vector<fs::path> found;
  for (const auto& p : denies.paths) {
    auto status = no_follow(p);
    if (fs::exists(status) && !fs::is_symlink(status)) found.push_back(p);
  }
  size_t budget = SIZE_MAX;
  for (const auto& root : roots)
    if (is_real_dir(root)) scan_blocked_names(denies, root, 0, budget, found);
  if (home && inside_any(*home, roots) && is_real_dir(*home)) home_private_masks(*home, places, found);
  return found;
}

// The toolchain table's places of the home folder that the world may show.
std::vector<HomePlace> showable_places(const fs::path& home) {
  const path_policy::ReadClassifier classifier;
  std::vector<HomePlace> places = existing_toolchain_places(home);
  std::erase_if(places, [&](const HomePlace& p) { return !showable(p.path, classifier); });
  return places;
}

// bubblewrap's world, step by step. Each step appends its arguments; the order of the steps is the
// order of the binds, and later binds win for the same place.
class WorldPlan {
 public:
  explicit WorldPlan(const SandboxPolicy& policy)
      : policy_(policy),
        roots_(canonical_roots(policy)),
        home_(policy.home ? std::optional<fs::path>(normal_form(*policy.home)) : std::nullopt),
        whole_(policy) {}

  BubblewrapPlan build(const SpawnSpec& spec, const fs::path& mask_source, const std::optional<std::string>& filter,
                       const std::optional<fs::path>& resolver) {
    namespaces();
    system_world(a_, shown_, home_);
    channel_ = temp_channel();
    minimal_world(a_, policy_, channel_.has_value());
    home_folder();
    // The parts of the program's private folders commands may read (its skills), put back into
    // their folder hidden whole below.
    excepted_ = visible_exceptions(policy_, roots_);
    shown_.insert(shown_.end(), excepted_.begin(), excepted_.end());
    // Private and hidden folders that hold a writable root go first, so the root's own bind puts
    // the root back inside them.
    hide_whole_folders(/*holding_roots=*/true);
    writable_roots();
    read_only_home_files();
    BubblewrapPlan plan;
    plan.hidden = masks(mask_source);
    hide_whole_folders(/*holding_roots=*/false);
    closing(resolver);
    command(spec, filter);
    plan.args = std::move(a_.list);
    return plan;
  }

 private:
  // Namespaces of its own for users (the caller's ids, no capabilities, no nested user namespaces),
  // IPC, host name, control groups and processes, and a terminal session of its own.
  void namespaces() {
    a_.add("--die-with-parent", "--unshare-user");
    // bubblewrap keeps nested user namespaces out by moving the command into one of its own; the
    // network stack must join the namespace that owns the network, which a networked run's command
    // therefore stays in. The system-call filter refuses new user namespaces either way.
    if (!policy_.network) a_.add("--disable-userns");
    a_.add("--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try", "--unshare-pid", "--new-session", "--cap-drop",
           "ALL");
  }

  // The scratch folder as /tmp, unless a root already lies in the temporary folder.
  std::optional<fs::path> temp_channel() const {
    if (!policy_.temp_channel) return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::canonical(*policy_.temp_channel, ec);
    if (ec || std::any_of(roots_.begin(), roots_.end(), under_tmp)) return std::nullopt;
    return canonical;
  }

  // The home folder is an empty private folder of its own, unless a root shows all of it; the
  // toolchain places are put into it.
  void home_folder() {
    if (!home_) return;
    places_ = showable_places(*home_);
    home_tmpfs_ = !inside_any(*home_, roots_) && home_->has_relative_path();
    if (home_tmpfs_) a_.add("--perms", "0700", "--tmpfs", *home_);
    for (const auto& p : places_) {
      a_.add(p.access == PlaceAccess::Writable ? "--bind" : "--ro-bind", p.path, p.path);
      shown_.push_back(p.path);
    }
  }

  void hide_whole_folders(bool holding_roots) {
    for (const auto& [dir, visible] : whole_.list) {
      if (!is_real_dir(dir) || !whole_.outermost(dir)) continue;
      const bool holds = holds_any(dir, roots_);
      if (holding_roots ? (holds || holds_any(dir, excepted_)) : (!holds && !absent_inside(dir)))
        hide_folder(a_, dir, *visible, roots_);
    }
  }

  void writable_roots() {
    if (channel_) a_.add("--bind", *channel_, "/tmp");
    for (const auto& root : roots_) a_.add("--bind", root, root);
    shown_.insert(shown_.end(), roots_.begin(), roots_.end());
    // The private /tmp is as read-only as the rest; the roots bound into it stay writable.
    if (!channel_ && is_real_dir("/tmp")) a_.add("--remount-ro", "/tmp");
    // A read-only toolchain place inside a writable root (the home folder as the workspace) stays
    // read-only.
    for (const auto& p : places_)
      if (p.access == PlaceAccess::ReadOnly && inside_any(p.path, roots_)) a_.add("--ro-bind", p.path, p.path);
  }

  // Inside, /tmp is a private tmpfs (or the scratch folder) that holds only the writable roots: a
  // place below /tmp outside every root does not exist there, so it needs no mask, and bubblewrap
  // could not make a mount point for one in the read-only /tmp.
  bool absent_inside(const fs::path& p) const {
    const bool tmp_replaced = is_real_dir("/tmp");
    return (tmp_replaced && path_policy::starts_with_path(p, "/tmp") && !inside_any(p, roots_)) ||
           !inside_any(p, shown_);
  }

  void read_only_home_files() {
    if (!home_) return;
    std::vector<fs::path> denied = home_write_denied_paths(*home_);
    denied.erase(std::unique(denied.begin(), denied.end()), denied.end());
    for (const auto& p : denied)
      if (exists_following(p) && !absent_inside(p)) a_.add("--ro-bind", p, p);
  }

  // The sensitive places where the real file system shows (a root, a toolchain place, /etc), and
  // every other mount they are seen through: a file is what it is, not where it is seen (the home
  // folder bound a second time elsewhere). What was hidden is returned.
  std::vector<fs::path> masks(const fs::path& mask_source) {
    std::vector<fs::path> found = sensitive_places(policy_, roots_, home_, places_);
    const std::vector<MountEntry> mounts = read_mount_table();
    for (size_t i = 0, n = found.size(); i < n; ++i)
      for (fs::path& alias : mount_aliases(found[i], mounts)) found.push_back(std::move(alias));
    // The private folders too, hidden whole there (their exceptions are reached at their own place).
    for (const auto& [dir, visible] : whole_.list)
      if (is_real_dir(dir))
        for (fs::path& alias : mount_aliases(dir, mounts))
          if (!holds_any(alias, roots_)) found.push_back(std::move(alias));
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<fs::path> kept;
    for (const auto& m : found)
      if (kept.empty() || !path_policy::starts_with_path(m, kept.back())) kept.push_back(m);
    std::vector<fs::path> hidden;
    for (const auto& m : kept) {
      // The table's places (the shell's start-up files) are shown on purpose.
      if (absent_inside(m) ||
          std::any_of(places_.begin(), places_.end(), [&](const HomePlace& p) { return p.path == m; }))
        continue;
      auto status = no_follow(m);
      if (fs::is_regular_file(status))
        a_.add("--ro-bind", mask_source, m);
      else if (fs::is_directory(status))
        a_.add("--perms", "0000", "--tmpfs", m);
      else
        continue;
      hidden.push_back(m);
    }
    return hidden;
  }

  void closing(const std::optional<fs::path>& resolver) {
    // A networked run resolves names through its network stack: the host's resolver may listen on
    // its own loopback, which the namespace does not reach.
    if (policy_.network && resolver) {
      std::error_code ec;
      fs::path target = fs::canonical("/etc/resolv.conf", ec);
      if (ec) target = "/etc/resolv.conf";
      if (fs::exists(no_follow(target)) && !(is_real_dir("/tmp") && path_policy::starts_with_path(target, "/tmp")))
        a_.add("--ro-bind", *resolver, target);
    }
    // git finds who commits in a configuration of the identity alone, never the user's own.
    if (home_ && policy_.git_identity) a_.add("--ro-bind", *policy_.git_identity, *home_ / ".gitconfig");
    // The empty home folder and the new root stay as built: a write outside the roots fails as it
    // would on the real, read-only file system, and does not vanish with the sandbox.
    if (home_tmpfs_) a_.add("--remount-ro", *home_);
    a_.add("--remount-ro", "/");
  }

  void command(const SpawnSpec& spec, const std::optional<std::string>& filter) {
    for (const char* name : kSessionVariables) a_.add("--unsetenv", name);
    if (filter) a_.add("--seccomp", std::to_string(kFilterFd));
    // A network namespace of its own either way; with the network allowed the sandbox reports it,
    // waits until the user-mode stack is up and holds the stack's lifeline (see user_network.h).
    a_.add("--unshare-net");
    if (policy_.network)
      a_.add("--info-fd", std::to_string(kInfoFd), "--block-fd", std::to_string(kBlockFd), "--sync-fd",
             std::to_string(kSyncFd));
    a_.add("--chdir", spec.cwd, "--", spec.program);
    for (const auto& arg : spec.args) a_.add(arg);
  }

  const SandboxPolicy& policy_;
  const std::vector<fs::path> roots_;
  const std::optional<fs::path> home_;
  const WholeFolders whole_;
  Args a_;
  // Where the real file system shows through: what a mask can apply to.
  std::vector<fs::path> shown_;
  std::optional<fs::path> channel_;
  std::vector<HomePlace> places_;
  std::vector<fs::path> excepted_;
  bool home_tmpfs_ = false;
};

}  // namespace

BubblewrapPlan bubblewrap_plan(const SandboxPolicy& policy, const SpawnSpec& spec, const fs::path& mask_source,
                               const std::optional<std::string>& filter, const std::optional<fs::path>& resolver) {
  return WorldPlan(policy).build(spec, mask_source, filter, resolver);
}

std::vector<std::string> bubblewrap_args(const SandboxPolicy& policy, const SpawnSpec& spec,
                                         const fs::path& mask_source, const std::optional<std::string>& filter) {
  return bubblewrap_plan(policy, spec, mask_source, filter, std::nullopt).args;
}

namespace {

// The command itself, started under the kernel's rules: no sandbox program, the same places.
SpawnSpec confined(const SandboxPolicy& policy, SpawnSpec spec) {
  if (!syscall_filter_path()) throw SandboxError("the system-call filter could not be built");
  KernelConfinement rules = kernel_confinement(policy);
  EnvList env;
  if (spec.env) {
    env = std::move(*spec.env);
  } else {
    for (char** e = environ; e && *e; ++e) {
      const std::string_view pair(*e);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos)
        env.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    }
  }
  std::erase_if(env, [](const auto& pair) {
    return pair.first == "GIT_CONFIG_GLOBAL" || std::any_of(std::begin(kSessionVariables), std::end(kSessionVariables),
                                                            [&](const char* name) { return pair.first == name; });
  });
  // The user's own configuration stays out of reach; git reads the identity alone instead.
  if (policy.git_identity) env.emplace_back("GIT_CONFIG_GLOBAL", policy.git_identity->string());
  spec.env = std::move(env);
  spec.confinement = std::move(rules);
  spec.scope_abstract_sockets = false;  // the rules scope them themselves
  return spec;
}

}  // namespace

std::vector<fs::path> world_places(const SandboxBackend& backend, const SandboxPolicy& policy) {
  std::vector<fs::path> shown{"/dev", "/proc", "/sys"};
  std::vector<fs::path> roots;
  try {
    roots = canonical_roots(policy);
  } catch (const SandboxError&) {
    return {"/"};  // a root gone since the run: nothing is judged missing for the sandbox's sake
  }
  if (backend.kind == SandboxBackend::Kind::Landlock) {
    const KernelConfinement rules = kernel_confinement(policy);
    for (const auto& list : {rules.read_paths, rules.write_paths})
      for (const auto& p : list) shown.emplace_back(p);
    return shown;
  }
  shown.insert(shown.end(), roots.begin(), roots.end());
  const std::optional<fs::path> home = policy.home ? std::optional<fs::path>(normal_form(*policy.home)) : std::nullopt;
  Args unused;
  system_world(unused, shown, home);
  if (home) {
    const path_policy::ReadClassifier classifier;
    for (const auto& p : existing_toolchain_places(*home))
      if (showable(p.path, classifier)) shown.push_back(p.path);
  }
  for (const auto& e : visible_exceptions(policy, roots)) shown.push_back(e);
  return shown;
}

bool outside_world(const std::vector<fs::path>& shown, const fs::path& path) {
  return !inside_any(normal_form(path), shown) && !inside_any(path_policy::normalize_path(path), shown);
}

std::vector<fs::path> unhideable_secrets(const fs::path& workspace) {
  SandboxPolicy policy;
  policy.writable_roots = {workspace};
  policy.home = path_policy::home_dir();
  std::vector<fs::path> roots;
  try {
    roots = canonical_roots(policy);
  } catch (const SandboxError&) {
    return {};  // no workspace there: nothing in it to read
  }
  const std::optional<fs::path> home = policy.home ? std::optional<fs::path>(normal_form(*policy.home)) : std::nullopt;
  const std::vector<HomePlace> places = home ? showable_places(*home) : std::vector<HomePlace>{};
  std::vector<fs::path> found = sensitive_places(policy, roots, home, places);
  for (const auto& list : {path_policy::private_dirs(), hidden_dirs()})
    for (const auto& d : list) found.push_back(normal_form(d));
  std::erase_if(found, [&](const fs::path& p) {
    return !inside_any(p, roots) || !fs::exists(no_follow(p)) ||
           std::any_of(places.begin(), places.end(), [&](const HomePlace& place) { return place.path == p; });
  });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<fs::path> kept;
  for (const auto& p : found)
    if (kept.empty() || !path_policy::starts_with_path(p, kept.back())) kept.push_back(p);
  return kept;
}

SpawnSpec wrap(const SandboxBackend& backend, const SandboxPolicy& policy, SpawnSpec spec,
               std::vector<fs::path>* hidden) {
  if (hidden) hidden->clear();
  if (backend.kind == SandboxBackend::Kind::Landlock) return confined(policy, std::move(spec));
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
  if (hidden) *hidden = std::move(plan.hidden);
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
