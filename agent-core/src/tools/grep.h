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

#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/tools/agent_tool.h"
#include "agent-core/src/tools/grep_search.h"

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
  static constexpr PermissionFacts kPermission{.tier = PermissionTier::Read,
                                               .reads = "path",
                                               .review = {"pattern", "path", "glob"}};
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

}  // namespace lumadrift::agent::tools
