#pragma once
// The files of the log folder and the two clean-ups that keep it in bounds: retention (delete the
// oldest day-old files while the folder is above its limit) and trimming (cut a file above 64 MiB to
// its last 1 MiB). Log files are the regular files whose UTF-8 name starts with "lumadrift-backend"
// or "lumadrift-frontend"; nothing else in the folder is touched.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumadrift::app::commands {

struct LogFileEntry {
  std::filesystem::path path;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

inline constexpr uint64_t kTrimThresholdBytes = 67'108'864;
inline constexpr uint64_t kTrimKeepBytes = 1'048'576;
inline constexpr std::chrono::seconds kRetentionMinAge{86'400};

// In the order the folder listing yields them. Throws Error with the OS text when the folder (or an
// entry of the listing) cannot be read; entries whose metadata cannot be read are skipped.
std::vector<LogFileEntry> list_log_files(const std::filesystem::path& dir);

// Bytes removed by cutting files above the threshold to their last `keep` bytes. The first I/O error
// ends the pass (files trimmed before stay trimmed).
uint64_t trim_oversized_files_with(const std::filesystem::path& dir, uint64_t keep);
uint64_t trim_oversized_files(const std::filesystem::path& dir);

// Bytes freed by deleting log files at least a day old, oldest first, while the folder is above
// `limit_bytes` (0: no limit). A file that cannot be deleted is logged and skipped.
uint64_t enforce_log_retention(const std::filesystem::path& dir, uint64_t limit_bytes,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace lumadrift::app::commands
