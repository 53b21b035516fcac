#pragma once
// The "edit" tool: exact text replacement in an existing text file, one pair or an all-or-nothing
// batch of up to 32, with whitespace-tolerant fuzzy matching when no exact occurrence exists (never
// on a file that changed since this program last read or wrote it), stale-read detection through
// content tags and the anchor store, a guard against repeated no-op edits, a backup in the turn's
// file history, and a reply with a fresh tag header and numbered windows around each change.
//
// Edits of the whole process run one at a time under the edit lock, except for the fuzzy scan:
// it runs on the blocking pool with the lock released, and the call then starts over on the file
// as it is, reusing the scan when the text it searched is unchanged. One large file cannot stall
// every other edit.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/src/files/file_history.h"
#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/tools/agent_tool.h"

namespace lumadrift::agent::tools {

struct EditItem {
  std::string old_string;
  std::string new_string;
  std::optional<bool> replace_all;
  static const ArgSchema& schema();
};

struct EditArgs {
  std::string path;
  std::optional<std::string> old_string;
  std::optional<std::string> new_string;
  std::optional<bool> replace_all;
  std::optional<std::vector<EditItem>> edits;
  std::optional<std::string> tag;
  static const ArgSchema& schema();
  static constexpr PermissionFacts kPermission{.tier = PermissionTier::Write,
                                               .subject = {"path"},
                                               .writes = "path",
                                               .grant = true,
                                               .review = {"path", "old_string", "new_string", "replace_all"}};
};

class EditTool final : public AgentTool<EditArgs> {
 public:
  explicit EditTool(std::optional<std::filesystem::path> project_root = std::nullopt,
                    std::shared_ptr<file_history::FileHistory> history = nullptr);

  std::string name() const override { return "edit"; }
  std::string description() const override;

 protected:
  std::string run(EditArgs args, const runtime::CancellationToken& cancel) override;

 private:
  std::optional<std::filesystem::path> project_root_;
  FsHandle fs_;
  std::shared_ptr<file_history::FileHistory> history_;
};

}  // namespace lumadrift::agent::tools
