#pragma once
// Every entry below a folder with what it holds (a file's bytes, a link's target, "dir"), for tests
// that a change on a command's behalf left a folder byte for byte as it was.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace lumadrift::agent::testing {

inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path());
      std::stringstream s;
      s << in.rdbuf();
      out[rel] = s.str();
    } else {
      out[rel] = "dir";
    }
  }
  return out;
}

}  // namespace lumadrift::agent::testing
