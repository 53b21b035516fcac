#pragma once
// A throw-away folder for file-tool tests: files planted by relative path, removed with the
// fixture. With `isolate_git`, HOME and XDG_CONFIG_HOME point inside it while it lives, so neither
// the walker nor a git started by the test reads the user's own configuration.

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::testing {

class TempTree {
 public:
  explicit TempTree(bool isolate_git = false) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ld-tree-XXXXXX").string();
    base_ = std::filesystem::path(::mkdtemp(tmpl.data()));
    root = base_ / "root";
    std::filesystem::create_directories(root);
    if (isolate_git) {
      save("HOME", saved_home_);
      save("XDG_CONFIG_HOME", saved_xdg_);
      std::filesystem::create_directories(base_ / "home" / ".config");
      ::setenv("HOME", (base_ / "home").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (base_ / "home" / ".config").c_str(), 1);
      isolated_ = true;
    }
  }
  ~TempTree() {
    if (isolated_) {
      restore("HOME", saved_home_);
      restore("XDG_CONFIG_HOME", saved_xdg_);
    }
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::filesystem::path file(std::string_view relative, std::string_view content = "x\n") const {
    const auto p = root / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string read(std::string_view relative) const {
    std::ifstream in(root / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sets a file's modification time to `seconds` since the epoch.
  static void set_mtime(const std::filesystem::path& p, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(p.c_str(), times);
  }
  // Runs a shell command in the root; returns its exit status.
  int sh(const std::string& command) const { return std::system(("cd '" + root.string() + "' && " + command).c_str()); }
  std::filesystem::path home() const { return base_ / "home"; }
  std::filesystem::path base() const { return base_; }

  std::filesystem::path root;

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::filesystem::path base_;
  bool isolated_ = false;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_xdg_;
};

}  // namespace lumadrift::agent::testing
