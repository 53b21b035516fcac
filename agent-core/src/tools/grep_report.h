#pragma once
// What the grep tool tells the model: each matching file's text added in the order the files are
// shown, the footer on every cut (match limit, output cap, paging, large files), the anchors of the
// files shown, and the form of its errors.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "agent-core/src/files/tool_fs.h"

namespace lumadrift::agent::tools::grep {
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message);

inline constexpr size_t kOutputCap = 50000;
inline constexpr uint64_t kLargeFile = uint64_t{4} * 1024 * 1024;

// A search's settings and what it has found so far.
struct SearchRun {
  std::vector<std::string> large_files;
  std::vector<fs::path> anchor_paths;
  std::string mode;
  uint64_t total_matches = 0;
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  uint64_t per_file_cap = 20;
  uint64_t skip = 0;
  uint64_t files_matched = 0;
  uint64_t files_skipped = 0;
  bool line_numbers = true;
  bool limit_reached = false;
  bool output_capped = false;
  size_t before = 0;
  size_t after = 0;
  bool multiline = false;
};

// What one file gave.
struct FileResult {
  std::string text;
  uint64_t count = 0;
  bool capped = false;     // the per-file cap stopped it
  bool limit_hit = false;  // the total limit stopped it
};

// Adds one scanned file to the run, in the order the files are shown.
void add_file(const fs::path& path, FileResult r, SearchRun& run, std::string& output);

// Records what the files shown hold, so that an edit can tell whether a file changed since.
void record_anchors(const Fs& files, const SearchRun& run);

// The result text: what the files gave, then a footer on each cut (limit, output cap, paging,
// large files).
std::string report(const SearchRun& run, std::string output);

}  // namespace lumadrift::agent::tools::grep
