#include "agent-core/src/sandbox/backend.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent-core/src/process_api/child_shell.h"
#include "agent-core/src/process_api/user_network.h"
#include "agent-core/src/sandbox/landlock.h"
#include "agent-core/src/sandbox/syscall_filter.h"
#include "agent-core/src/sandbox/wrap.h"
#include "platform/base/blake3.h"
#include "platform/base/file_replace.h"

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> lay_named_file(const fs::path& path, const std::string& text);

// The program a backend's probe runs: one that only succeeds.
std::optional<std::string> probe_program() {
  for (const char* p : {"/usr/bin/true", "/bin/true"})
    if (regular_file(p)) return std::string(p);
  return std::nullopt;
}

// Whether the probe started as `spec` ends well within 20 seconds.
bool probe_succeeds(const SpawnSpec& spec) {
  try {
    auto child = ChildSpawner().spawn(spec);
    auto status = child->wait_exit(std::chrono::seconds(20));
    if (!status) {
      child->kill();
      return false;
    }
    return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool bubblewrap_works(const fs::path& program) {
  const std::optional<std::string> probe = probe_program();
  if (!probe) return false;
  // The probe builds the world the sessions get, from the same builder (with no writable root and
  // no home folder): without its namespaces, the dropped capabilities, the system-call filter or any
  // part of the allow-list a sandbox is not worth the name.
  std::optional<std::string> filter = syscall_filter_path();
  if (!filter) return false;
  SpawnSpec spec = SpawnSpec::make(program.string(), "/");
  try {
    spec.args = bubblewrap_args(SandboxPolicy{}, SpawnSpec::make(*probe, "/"), "/dev/null", filter);
  } catch (const std::exception&) {
    return false;
  }
  spec.read_fds = {{3, *filter}};
  return probe_succeeds(spec);
}

bool landlock_works() {
  const std::optional<std::string> probe = probe_program();
  if (!probe) return false;
  if (landlock_abi() < 1) return false;
  // The same confinement a session gets, around the probe: the rules, the filter, no_new_privs.
  SpawnSpec spec = SpawnSpec::make(*probe, "/");
  spec.env = EnvList{};
  KernelConfinement rules;
  rules.apply = start_confined;
  for (const char* p : {"/usr", "/bin", "/lib", "/lib64", "/etc"}) rules.read_paths.emplace_back(p);
  rules.device_paths = {"/dev/null"};
  spec.confinement = std::move(rules);
  return probe_succeeds(spec);
}

std::optional<SandboxBackend> choose_backend(const std::optional<fs::path>& working_bubblewrap) {
  if (working_bubblewrap) return SandboxBackend{SandboxBackend::Kind::Bubblewrap, *working_bubblewrap};
  // Without a user namespace the kernel still confines a process: the same world as rules on paths.
  if (syscall_filter_path() && landlock_works()) return SandboxBackend{SandboxBackend::Kind::Landlock, {}};
  return std::nullopt;
}

std::optional<SandboxBackend> detect_backend() {
  static std::optional<SandboxBackend> backend;
  static std::once_flag once;
  std::call_once(once, [] {
    std::optional<fs::path> working;
    for (const char* candidate : {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"}) {
      if (!regular_file(candidate)) continue;
      if (bubblewrap_works(candidate)) working = candidate;
      break;  // only the first existing candidate is tried
    }
    backend = choose_backend(working);
  });
  return backend;
}

std::optional<fs::path> make_deny_placeholder(const fs::path& base) {
  struct stat self {};
  if (::stat("/proc/self", &self) != 0) return std::nullopt;
  const uid_t uid = self.st_uid;
  fs::path dir = base / fmt::format("lumadrift-sandbox-{}", uid);
  ::mkdir(dir.c_str(), 0700);  // an existing folder is checked below
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) || st.st_uid != uid)
    return std::nullopt;
  fs::path file = dir / "deny-placeholder";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd >= 0) ::close(fd);
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid || st.st_size != 0)
    return std::nullopt;
  if ((st.st_mode & 07777) != 0 && ::chmod(file.c_str(), 0) != 0) return std::nullopt;
  return file;
}

std::optional<fs::path> lay_sandbox_resolver_file(const fs::path& dir) {
  std::string text;
  std::ifstream system("/etc/resolv.conf");
  for (std::string line; std::getline(system, line);)
    if (line.starts_with("search ") || line.starts_with("domain ") || line.starts_with("options ")) text += line + "\n";
  text += fmt::format("nameserver {}\n", kUserNetworkResolver);
  return lay_named_file(dir / fmt::format("resolv-{}.conf", blake3_hex(text).substr(0, 16)), text);
}

std::optional<fs::path> lay_content_file(const fs::path& dir, std::string_view prefix, const std::string& text) {
  return lay_named_file(dir / fmt::format("{}-{}", prefix, blake3_hex(text).substr(0, 16)), text);
}

std::optional<fs::path> sandbox_content_file(std::string_view prefix, const std::string& text) {
  std::optional<fs::path> placeholder = deny_placeholder();
  if (!placeholder) return std::nullopt;
  return lay_content_file(placeholder->parent_path(), prefix, text);
}

namespace {

std::optional<fs::path> lay_named_file(const fs::path& path, const std::string& text) {
  auto ours = [&] {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           static_cast<size_t>(st.st_size) == text.size();
  };
  if (ours()) return path;
  // Linked in whole where the name is free; a file another process put there first is kept.
  const ReplaceError failed =
      try_replace_file(path, text, {.mode = 0644, .exact_mode = true, .sync = false, .keep_existing = true});
  if (failed || !ours()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<fs::path> sandbox_resolver_file() {
  static std::optional<fs::path> file;
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::optional<fs::path> placeholder = deny_placeholder())
      file = lay_sandbox_resolver_file(placeholder->parent_path());
  });
  return file;
}

std::optional<fs::path> deny_placeholder() {
  static std::optional<fs::path> placeholder;
  static std::once_flag once;
  std::call_once(once, [] {
    fs::path base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && fs::path(runtime).is_absolute())
      base = runtime;
    else
      base = fs::temp_directory_path();
    placeholder = make_deny_placeholder(base);
  });
  return placeholder;
}

}  // namespace lumadrift::agent::sandbox
