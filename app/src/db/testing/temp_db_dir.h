#pragma once
// A fresh folder under the system temp folder for a test's database files, removed afterwards.

#include <filesystem>
#include <string>

namespace lumadrift::app::testing {

class TempDbDir {
 public:
  TempDbDir();
  ~TempDbDir();
  TempDbDir(const TempDbDir&) = delete;
  TempDbDir& operator=(const TempDbDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // "<folder>/data.db"
  std::string main_path() const { return (path_ / "data.db").string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace lumadrift::app::testing
