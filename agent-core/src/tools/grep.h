#pragma once
// The "grep" tool: searches file contents by regular expression (RE2 syntax) in one file or a
// folder tree, answering matching lines with context, the paths of matching files, or counts per
// file. Bounded by a total match limit, a per-file cap, 50,000 bytes of output and file-based
// paging (`skip`), each cut announced in a footer. A large single file is read a window at a time
// (GrepStreaming). Folder searches walk with the gitignore-aware
// walker, skip protected files and files over 4 MiB, and run on the blocking pool under a time
// limit; a search the call stopped waiting for is cancelled. A folder's files are scanned on
// several pool workers and their results added in walk order, so the result is the one-thread one.

#include <chrono>
#include <optional>
#include <string>

#include "agent-core/src/tools/agent_tool.h"
#include "agent-core/src/tools/tool_fs.h"

namespace lumadrift::agent::tools {

struct GrepArgs {
  std::string pattern;
  std::optional<std::string> path;
  std::optional<std::string> glob;
  std::optional<std::string> file_type;
  bool case_insensitive = false;
  bool multiline = false;
  std::optional<uint64_t> context_lines;
  std::optional<uint64_t> before_context;
  std::optional<uint64_t> after_context;
  std::optional<uint64_t> skip;
  std::optional<uint64_t> head_limit;
  std::optional<std::string> output_mode;
  std::optional<bool> line_numbers;
  static const ArgSchema& schema();
};

class GrepTool final : public AgentTool<GrepArgs> {
 public:
  explicit GrepTool(std::optional<std::string> working_directory = std::nullopt,
                    std::optional<std::string> project_root = std::nullopt);

  std::string name() const override { return "grep"; }
  std::string description() const override;
  Json parameters() const override;

  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

 protected:
  std::string run(GrepArgs args, const runtime::CancellationToken& cancel) override;

 private:
  std::optional<std::string> working_directory_;
  std::optional<std::string> project_root_;
  FsHandle fs_;
  std::chrono::milliseconds time_limit_{30000};
};

// How one file larger than `threshold` is searched: a window of whole lines at a time, so memory
// stays near `block` bytes (twice that at most) whatever the file's size, with context lines and
// multi-line matches alike. What it gives up against reading the whole file:
// - a multi-line match is found only when it ends within `span` bytes of where its first line starts
//   (1 MiB by default); a longer one is missed or ends sooner;
// - before-context reaches back at most `context_bytes`;
// - a line longer than twice `block` is searched in pieces, and in multi-line mode a line longer
//   than `block` minus `span` lets a match that starts in it end where the window does;
// - `\A` and `\z` match at the file's start and end only where a window starts or ends there.
struct GrepStreaming {
  uint64_t threshold = 8 * 1024 * 1024;
  size_t block = 8 * 1024 * 1024;
  size_t span = 1024 * 1024;     // at most half of `block`
  size_t* peak_bytes = nullptr;  // when set, raised to the most bytes a window has held
  size_t context_bytes = 8 * 1024 * 1024;
};

// The search itself (blocking): the result text, or an Error with "Grep error: ...".
std::string run_search(const Fs& fs, const GrepArgs& args, const std::string& search_path,
                       const runtime::CancellationToken& cancel, const GrepStreaming& streaming = {});

}  // namespace lumadrift::agent::tools
