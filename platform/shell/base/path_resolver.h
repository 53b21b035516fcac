#pragma once
// The program's per-user folders, named by the identifier under the XDG base directories
// ($XDG_DATA_HOME/<identifier>, $XDG_CACHE_HOME/<identifier>, ...), and its resource folder.
// Nothing is created here; callers create what they use.

#include <filesystem>
#include <string>

namespace lumadrift::shell {

class PathResolver {
 public:
  explicit PathResolver(std::string identifier);

  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_local_data_dir() const;
  std::filesystem::path app_cache_dir() const;
  std::filesystem::path app_config_dir() const;
  std::filesystem::path app_log_dir() const;
  // The folder holding the program's shipped resources: the executable's own folder.
  std::filesystem::path resource_dir() const;
  std::filesystem::path home_dir() const;

  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace lumadrift::shell
