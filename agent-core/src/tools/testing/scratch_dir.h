#pragma once
// A temporary folder for shell-tool tests, removed with everything in it when the object goes.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumadrift::agent::testing {

class ScratchDir {
 public:
  // `base` defaults to the system temporary folder; tests that need a tree outside /tmp pass
  // another one.
  explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string tmpl = (base / "ld-shell-XXXXXX").string();
    path = std::filesystem::path(::mkdtemp(tmpl.data()));
  }
  ~ScratchDir() {
    std::error_code ec;
    // Folders a test made unreadable must be opened up again before they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path path;
};

}  // namespace lumadrift::agent::testing
