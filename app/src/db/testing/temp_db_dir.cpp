/*
 * Makes a distinctly named folder for each object and removes it with its contents on destruction.
 */
#include "app/src/db/testing/temp_db_dir.h"

#include <atomic>
#include <random>

#include <fmt/format.h>
#include <unistd.h>

namespace lumadrift::app::testing {

TempDbDir::TempDbDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / fmt::format("ld_db_{}_{}_{:08x}", ::getpid(), counter++, rd());
  std::filesystem::create_directories(path_);
}

TempDbDir::~TempDbDir() {
  // With an error_code, a failed removal cannot throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace lumadrift::app::testing
