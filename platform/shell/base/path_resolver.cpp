#include "platform/shell/base/path_resolver.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lumadrift::shell {

namespace {

// The environment is read at every call (GLib keeps the first answer for the process), so a process
// that changes HOME or an XDG variable, as the tests do for each simulated user, sees the change.
std::filesystem::path home() {
  const char* env = std::getenv("HOME");
  if (env && *env) return env;
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/";
}

// $NAME when it holds an absolute path (the base directory rules ignore relative ones), else
// HOME/fallback.
std::filesystem::path xdg_dir(const char* name, const char* fallback) {
  const char* env = std::getenv(name);
  if (env && env[0] == '/') return env;
  return home() / fallback;
}

}  // namespace

PathResolver::PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

std::filesystem::path PathResolver::app_data_dir() const {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / identifier_;
}
std::filesystem::path PathResolver::app_local_data_dir() const { return app_data_dir(); }
std::filesystem::path PathResolver::app_cache_dir() const { return xdg_dir("XDG_CACHE_HOME", ".cache") / identifier_; }
std::filesystem::path PathResolver::app_config_dir() const {
  return xdg_dir("XDG_CONFIG_HOME", ".config") / identifier_;
}
std::filesystem::path PathResolver::app_log_dir() const { return app_data_dir() / "logs"; }
std::filesystem::path PathResolver::resource_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}
std::filesystem::path PathResolver::home_dir() const { return home(); }

}  // namespace lumadrift::shell
