#pragma once
// The "write" tool: creates a file or replaces its whole content. Refuses protected targets (as
// written and as they physically resolve, so a link cannot carry a write to a protected file),
// paths that are really read selectors or lists of paths, and machine-generated files; creates
// missing parent folders, lets the turn's file history capture the old state, marks "#!" scripts
// executable and records the written text for stale-read checks.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/src/files/file_history.h"
#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/tools/agent_tool.h"

namespace lumadrift::agent::tools {

struct WriteArgs {
  std::string path;
  std::string content;
  static const ArgSchema& schema();
  static constexpr PermissionFacts kPermission{.tier = PermissionTier::Write,
                                               .subject = {"path"},
                                               .writes = "path",
                                               .grant = true,
                                               .review = {"path", "content"},
                                               .written_text = "content"};
};

class WriteTool final : public AgentTool<WriteArgs> {
 public:
  explicit WriteTool(std::optional<std::filesystem::path> project_root = std::nullopt,
                     std::shared_ptr<file_history::FileHistory> history = nullptr);

  std::string name() const override { return "write"; }
  std::string description() const override;

 protected:
  std::string run(WriteArgs args, const runtime::CancellationToken& cancel) override;

 private:
  std::optional<std::filesystem::path> project_root_;
  FsHandle fs_;
  std::shared_ptr<file_history::FileHistory> history_;
};

// "Path looks like ..." for a path that is a read selector ("a.rs:12-30") or a ";"-joined list.
std::optional<std::string> write_target_misfire(std::string_view path);
bool is_generated_file(const std::filesystem::path& path, const Fs& fs);

}  // namespace lumadrift::agent::tools
