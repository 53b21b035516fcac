#pragma once
// Removes a benchmark's folder when the process ends. Stores that live as long as the process are
// never torn down (their pools' connections may still be closing at exit), so their destructors
// never ran and every run left its store behind in the temporary folder.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace lumadrift::bench {

inline void remove_at_exit(std::filesystem::path folder) {
  static std::mutex mutex;
  static auto* const folders = new std::vector<std::filesystem::path>;
  std::lock_guard lock(mutex);
  if (folders->empty())
    std::atexit([] {
      std::error_code ec;
      for (const auto& f : *folders) std::filesystem::remove_all(f, ec);
    });
  folders->push_back(std::move(folder));
}

}  // namespace lumadrift::bench
