/*
 * Builds per-user folder paths by appending the stored identifier to GLib's data, cache and config
 * base directories. Paths are worked out afresh on each call and no folder is created here, so
 * callers must expect one that does not exist yet.
 */
#include "platform/shell/path_resolver.h"

#include <glib.h>

namespace lumadrift::shell {

PathResolver::PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

std::filesystem::path PathResolver::app_data_dir() const {
  return std::filesystem::path(g_get_user_data_dir()) / identifier_;
}
std::filesystem::path PathResolver::app_local_data_dir() const { return app_data_dir(); }
std::filesystem::path PathResolver::app_cache_dir() const {
  return std::filesystem::path(g_get_user_cache_dir()) / identifier_;
}
std::filesystem::path PathResolver::app_config_dir() const {
  return std::filesystem::path(g_get_user_config_dir()) / identifier_;
}
std::filesystem::path PathResolver::app_log_dir() const { return app_data_dir() / "logs"; }
std::filesystem::path PathResolver::resource_dir() const {
  std::error_code ec;
  // The error_code overload keeps a failed link read from throwing, and the working directory then
  // stands in.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}
std::filesystem::path PathResolver::home_dir() const { return g_get_home_dir(); }

}  // namespace lumadrift::shell
