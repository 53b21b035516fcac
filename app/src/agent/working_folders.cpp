/*
 * Prepares what a chat turn's tools need before they run, filling one result struct step by step.
 * The temporary-file list and its guard come first, then the tool-output folder, the shell
 * settings, the file backups and the grep and glob settings. The shell takes the project root when
 * there is one and otherwise the conversation's scratch folder, which is created on the spot. A
 * part that is switched off or can't be set up stays empty in the result. The environment
 * passthrough list is loaded by a separate call.
 */
#include "app/src/agent/working_folders.h"

#include <algorithm>

#include "agent-core/src/files/private_dir.h"
#include "agent-core/src/tools/shell_env.h"
#include "app/src/storage/device_stores.h"
#include "app/src/storage/tool_outputs.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

namespace fs = std::filesystem;

bool valid_user_message_id(std::string_view id) {
  // The empty check is needed because all_of returns true for an empty range. "msg-1" passes,
  // while "a/b" fails on the slash, so an accepted id is always a single path component.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

void create_scratch_dir(const fs::path& scratch) {
  const fs::path parent = scratch.parent_path();
  // The check on the parent must come first, since it throws when that folder isn't private to
  // this user and nothing is then created inside it.
  if (parent.filename() == "lumadrift-sandbox-scratch") agent::ensure_owned_private_dir(parent);
  agent::create_private_dirs(scratch);
}

TurnWorkingFolders prepare_working_folders(const AppDirs& dirs, agent::BashSessionManager& sessions,
                                           std::string_view conversation_id, std::string_view user_message_id,
                                           const std::optional<std::string>& working_directory,
                                           const TurnToolSwitches& tools) {
  TurnWorkingFolders out;
  out.temp_files = agent::BashTool::make_temp_file_list();
  // Guard and result share one list, so files added later through temp_files are still cleaned up
  // when the last copy of temp_guard goes.
  out.temp_guard = std::make_shared<BashTempFileGuard>(out.temp_files);

  if (auto root = tool_outputs::root(dirs))
    out.tool_output_dir = tool_outputs::conversation_dir(*root, conversation_id);
  const std::optional<std::string>& project_root = working_directory;

  if (tools.bash) {
    out.bash_session = sessions.get_or_create(std::string(conversation_id));
    if (out.tool_output_dir) out.spill_target = agent::SpillTarget{*out.tool_output_dir, "tool-output"};
    // Recorded even when a project root wins below, so a set scratch_dir doesn't mean that the
    // folder exists.
    out.scratch_dir = conversation_scratch_dir(dirs, conversation_id);
    if (project_root) {
      LD_LOG_INFO("📂 [agent_streaming] Setting bash working directory: {}", *project_root);
      out.bash_working_dir = *project_root;
    } else if (out.scratch_dir) {
      try {
        create_scratch_dir(*out.scratch_dir);
        std::string text = utf8_or_replacement(out.scratch_dir->native());
        LD_LOG_INFO("📂 [agent_streaming] Setting bash working directory to scratch: {}", text);
        // Set only after creation succeeded; if it throws, the turn goes on with bash_working_dir
        // empty.
        out.bash_working_dir = text;
      } catch (const Error& e) {
        LD_LOG_WARN("⚠️ [agent_streaming] Could not create scratch {}: {}", out.scratch_dir->string(), e.message());
      }
    }
  }

  // The id is checked first because it names a folder under the conversation's history.
  if ((tools.edit || tools.write) && valid_user_message_id(user_message_id)) {
    if (auto dir = file_history_dir(dirs, conversation_id))
      out.file_history = agent::file_history::FileHistory::create(*dir, user_message_id);
  }

  if (project_root) {
    if (tools.grep) {
      LD_LOG_INFO("📂 [agent_streaming] Setting grep working directory: {}", *project_root);
      out.grep_working_dir = project_root;
    }
    if (tools.glob) {
      LD_LOG_INFO("📂 [agent_streaming] Setting glob working directory: {}", *project_root);
      out.glob_working_dir = project_root;
    }
    LD_LOG_INFO("🛡️ [agent_streaming] Project root: {}", *project_root);
    out.project_root = project_root;
  }
  return out;
}

std::vector<std::string> bash_env_passthrough() {
  auto paths = device_store_paths();
  // No opened store counts as an empty list and isn't logged, unlike a failed load.
  if (!paths) return {};
  try {
    return agent::shell_env::BashEnvStore(paths->bash_environment).load().passthrough;
  } catch (const Error& e) {
    LD_LOG_WARN("⚠️ [agent_streaming] Bash environment unreadable: {}", e.chain());
    return {};
  }
}

}  // namespace lumadrift::app
