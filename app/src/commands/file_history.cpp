#include "app/src/commands/file_history.h"

#include <optional>

#include "agent-core/src/file_history.h"
#include "app/src/commands/handlers.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app::commands {
namespace fs = std::filesystem;

namespace {

// The conversation's history root; nothing when the conversation id cannot name one.
std::optional<fs::path> history_root(const AppDirs& dirs, std::string_view conversation_id) {
  try {
    if (!dirs.data_dir || dirs.data_dir().empty()) throw Error("no data folder");
  } catch (const std::exception&) {
    throw Error("App data directory unavailable");
  }
  if (!agent::file_history::valid_turn_id(conversation_id)) return std::nullopt;
  return file_history_dir(dirs, conversation_id);
}

}  // namespace

nlohmann::json get_turn_file_history(const AppDirs& dirs, std::string_view conversation_id,
                                     std::string_view user_message_id) {
  nlohmann::json out = nlohmann::json::array();
  const auto root = history_root(dirs, conversation_id);
  if (!root) return out;
  for (const auto& e : agent::file_history::turn_entries(*root, user_message_id)) {
    nlohmann::json entry = nlohmann::json::object();
    entry["path"] = e.path;
    entry["existed"] = e.existed;
    out.push_back(std::move(entry));
  }
  return out;
}

nlohmann::json restore_turn_files(const AppDirs& dirs, std::string_view conversation_id,
                                  std::string_view user_message_id) {
  const auto root = history_root(dirs, conversation_id);
  if (!root) return parse_json(agent::file_history::RestoreReport{}.to_json());
  auto task = runtime::spawn_blocking(
      [root = *root, turn = std::string(user_message_id)] { return agent::file_history::restore_from(root, turn); });
  agent::file_history::RestoreReport report;
  try {
    report = task.join();
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  return parse_json(report.to_json());
}

}  // namespace lumadrift::app::commands

namespace lumadrift::app::handlers {

json get_turn_file_history(CommandCall& call) {
  return commands::get_turn_file_history(AppDirs::from(call.app().paths()), call.arg<std::string>("conversationId"),
                                         call.arg<std::string>("userMessageId"));
}

json restore_turn_files(CommandCall& call) {
  return commands::restore_turn_files(AppDirs::from(call.app().paths()), call.arg<std::string>("conversationId"),
                                      call.arg<std::string>("userMessageId"));
}

}  // namespace lumadrift::app::handlers
