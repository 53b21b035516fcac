#pragma once
// The "glob" tool: lists the files under a folder whose path matches a glob, newest first, at most
// 1000, relative to the folder. Walks with the gitignore-aware walker on the blocking pool under a
// time limit; a walk the call stopped waiting for is cancelled. Listed files pass the same read
// classifier as the grep tool's, so private and sensitive folders are never listed.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/tools/agent_tool.h"

namespace lumadrift::agent::tools {

struct GlobArgs {
  std::string pattern;
  std::optional<std::string> path;
  static const ArgSchema& schema();
  static constexpr PermissionFacts kPermission{.tier = PermissionTier::Read,
                                               .reads = "path",
                                               .review = {"pattern", "path"}};
};

class GlobTool final : public AgentTool<GlobArgs> {
 public:
  explicit GlobTool(std::optional<std::string> working_directory = std::nullopt,
                    std::optional<std::string> project_root = std::nullopt);

  std::string name() const override { return "glob"; }
  std::string description() const override;
  Json parameters() const override;

  // Tests shorten the wait.
  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

 protected:
  std::string run(GlobArgs args, const runtime::CancellationToken& cancel) override;

 private:
  std::optional<std::string> working_directory_;
  std::optional<std::string> project_root_;
  FsHandle fs_;
  std::chrono::milliseconds time_limit_{15000};
};

// The search itself (blocking): the result text, or an Error with "Glob error: ...".
std::string run_glob(const Fs& fs, const std::string& pattern, const std::string& folder,
                     const runtime::CancellationToken& cancel);

// The default search folder of glob and grep: the working folder, else home, else ".".
std::string default_search_folder(const std::optional<std::string>& working_directory);

}  // namespace lumadrift::agent::tools
