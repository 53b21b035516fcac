#pragma once
// Where a chat turn's file and shell tools work and what they keep per conversation: the tool-output
// folder that receives spilled shell output, the conversation's persistent shell session, the working
// folder of the shell, grep and glob tools, the project root, the folder of the turn's file backups,
// the shell tool's temporary files and the user's environment passthrough list.
//
// Nothing here asks the user or fails the turn: every failure is logged and its setting left out.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/files/file_history.h"
#include "agent-core/src/tools/bash.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/storage/storage.h"

namespace lumadrift::app {

// Deletes the turn's temporary shell spill files when the turn ends, however it ends.
class BashTempFileGuard {
 public:
  explicit BashTempFileGuard(agent::TempFileList list) : list_(std::move(list)) {}
  ~BashTempFileGuard() { agent::BashTool::cleanup_temp_files(list_); }
  BashTempFileGuard(const BashTempFileGuard&) = delete;
  BashTempFileGuard& operator=(const BashTempFileGuard&) = delete;
  const agent::TempFileList& list() const { return list_; }

 private:
  agent::TempFileList list_;
};

struct TurnToolSwitches {
  bool bash = false;
  bool edit = false;
  bool write = false;
  bool grep = false;
  bool glob = false;
};

struct TurnWorkingFolders {
  agent::TempFileList temp_files;
  std::shared_ptr<BashTempFileGuard> temp_guard;
  std::optional<std::filesystem::path> tool_output_dir;
  // Bash only.
  std::optional<agent::SessionHandles> bash_session;
  std::optional<agent::SpillTarget> spill_target;
  std::optional<std::string> bash_working_dir;
  std::optional<std::filesystem::path> scratch_dir;  // the conversation's scratch path (maybe not created)
  // Edit or write: the turn's backups under data folder / "file-history" / conversation / user
  // message, one history shared by both tools so a restore undoes everything the turn changed.
  std::shared_ptr<agent::file_history::FileHistory> file_history;
  std::optional<std::string> grep_working_dir;
  std::optional<std::string> glob_working_dir;
  std::optional<std::string> project_root;
};

// Steps 1 to 6 of a turn's working folders, in order.
TurnWorkingFolders prepare_working_folders(const AppDirs& dirs, agent::BashSessionManager& sessions,
                                           std::string_view conversation_id, std::string_view user_message_id,
                                           const std::optional<std::string>& working_directory,
                                           const TurnToolSwitches& tools);

// The passthrough list for a turn with the shell tool: the saved list, an empty one when the store
// was never opened, or (logged) when it cannot be read.
std::vector<std::string> bash_env_passthrough();

// Creates a conversation's scratch folder (0700). A folder in the shared temporary folder must lie
// in a "lumadrift-sandbox-scratch" folder that belongs to this user and is closed to others.
void create_scratch_dir(const std::filesystem::path& scratch);

// True for an id usable as a folder name: ASCII letters, digits, "-" and "_", not empty.
bool valid_user_message_id(std::string_view id);

}  // namespace lumadrift::app
