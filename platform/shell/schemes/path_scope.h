#pragma once
// A set of allowed local paths: entries are a path alone or a folder with everything below it.
// Checks compare canonical paths, so ".." and symbolic links cannot leave an allowed folder.
// Thread-safe: the dialog plugin adds the user's picks while commands check paths.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::shell {

class PathScope {
 public:
  // Patterns "$APPDATA" (the folder itself) and "$APPDATA/**" (everything below), with
  // "$APPDATA" replaced by `app_data`; other "$VARS" are not known and match nothing.
  void add_pattern(std::string_view pattern, const std::filesystem::path& app_data);
  void allow_exact(const std::filesystem::path& path);
  void allow_tree(const std::filesystem::path& folder);  // the folder and everything below it

  // True when `path` (absolute) lies within the scope. A path that does not exist yet is judged by
  // its nearest existing parent, canonicalised, with the remaining components appended.
  bool allows(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::filesystem::path path;
    bool recursive;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The canonical form of an absolute path that may not exist yet (see PathScope::allows); empty
// for a relative path.
std::filesystem::path canonical_for_check(const std::filesystem::path& path);

}  // namespace lumadrift::shell
