#pragma once
// A throw-away home folder for path-policy tests: HOME points at it while the fixture lives, with a
// project folder (and its .git/hooks), the program's data folder registered private (its "skills"
// folder excepted), and symbolic links planted inside the project that lead to protected places.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::testing {

class FixtureHome {
 public:
  FixtureHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ld-policy-XXXXXX").string();
    root = std::filesystem::path(::mkdtemp(tmpl.data()));
    home = root / "home";
    project = home / "project";
    data = home / ".local/share/app.lumadrift.desktop";
    outside = root / "elsewhere";
    for (const auto& d : {project / ".git/hooks", data / "skills", outside, home / ".ssh", home / ".aws"})
      std::filesystem::create_directories(d);
    touch(home / ".bashrc");
    touch(home / ".ssh/id_ed25519");
    touch(home / ".aws/credentials");
    touch(data / "data.db");
    touch(outside / "existing.txt");
    if (const char* h = std::getenv("HOME")) saved_home = h;
    ::setenv("HOME", home.c_str(), 1);
    path_policy::register_private_dir(data);
    path_policy::register_private_exception(data / "skills");
    // The planted links.
    std::filesystem::create_symlink(home / ".bashrc", project / "rc");
    std::filesystem::create_directory_symlink(project / ".git/hooks", project / "hooks");
    std::filesystem::create_directory_symlink(data, project / "appdata");
    std::filesystem::create_directory_symlink(outside, project / "out");
    std::filesystem::create_symlink(home / ".aws/credentials", project / "creds");
  }
  ~FixtureHome() {
    if (saved_home)
      ::setenv("HOME", saved_home->c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  FixtureHome(const FixtureHome&) = delete;
  FixtureHome& operator=(const FixtureHome&) = delete;

  static void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

  std::filesystem::path root, home, project, data, outside;

 private:
  std::optional<std::string> saved_home;
};

}  // namespace lumadrift::agent::testing
