/*
 * Lists and restores the files changed in one turn of a conversation, turning the agent library's
 * results into JSON for the page. Both handlers take the folders from the app and the two ids from
 * the call, then pass them to the command function of the same name. Each command first asks
 * history_root for the conversation's folder: a missing data folder raises an error, while a
 * malformed conversation id gives an empty answer. Listing reads the entries on the calling
 * thread, and restoring runs as a blocking task that is joined before the report is built.
 */
#include "app/src/commands/file_history.h"

#include <optional>

#include "agent-core/src/files/file_history.h"
#include "app/src/commands/handlers.h"
#include "app/src/models/json_value.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app::commands {
namespace fs = std::filesystem;

const models::RecordSchema& record_schema(const TurnFileChange*) {
  static const models::FieldDef fields[] = {models::field<&TurnFileChange::path>("path"),
                                            models::field<&TurnFileChange::existed>("existed")};
  static const models::RecordSchema schema{"TurnFileChange", fields};
  return schema;
}

const models::RecordSchema& record_schema(const TurnFileRestore*) {
  static const models::FieldDef fields[] = {models::field<&TurnFileRestore::restored>("restored"),
                                            models::field<&TurnFileRestore::removed>("removed"),
                                            models::field<&TurnFileRestore::failed>("failed")};
  static const models::RecordSchema schema{"TurnFileRestore", fields};
  return schema;
}

namespace {

// The conversation's history root; nothing when the conversation id cannot name one.
std::optional<fs::path> history_root(const AppDirs& dirs, std::string_view conversation_id) {
  try {
    // The throw stays inside the try on purpose: an unset callback, an empty path and a callback
    // that throws all end in the one message below.
    if (!dirs.data_dir || dirs.data_dir().empty()) throw Error("no data folder");
  } catch (const std::exception&) {
    throw Error("App data directory unavailable");
  }
  // The id becomes part of a path, so it must pass the turn id check first; "../x" fails it and
  // yields nullopt. This comes after the folder check, so a missing data folder is reported even
  // for a bad id.
  if (!agent::file_history::valid_turn_id(conversation_id)) return std::nullopt;
  return file_history_dir(dirs, conversation_id);
}

}  // namespace

nlohmann::json get_turn_file_history(const AppDirs& dirs, std::string_view conversation_id,
                                     std::string_view user_message_id) {
  std::vector<TurnFileChange> out;
  const auto root = history_root(dirs, conversation_id);
  if (!root) return models::to_json_value(out);
  for (const auto& e : agent::file_history::turn_entries(*root, user_message_id)) out.push_back({e.path, e.existed});
  return models::to_json_value(out);
}

nlohmann::json restore_turn_files(const AppDirs& dirs, std::string_view conversation_id,
                                  std::string_view user_message_id) {
  const auto root = history_root(dirs, conversation_id);
  if (!root) return models::to_json_value(TurnFileRestore{});
  // The task owns copies of the root and the turn id, as user_message_id is only a view into the
  // caller's string.
  auto task = runtime::spawn_blocking(
      [root = *root, turn = std::string(user_message_id)] { return agent::file_history::restore_from(root, turn); });
  agent::file_history::RestoreReport report;
  try {
    // Waits for the restore to finish; a std::exception from it leaves as an Error with the same
    // text.
    report = task.join();
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  // Paths are bytes; the page gets them as text with any invalid sequence replaced.
  TurnFileRestore out;
  for (const auto& p : report.restored) out.restored.push_back(utf8_or_replacement(p.string()));
  for (const auto& p : report.removed) out.removed.push_back(utf8_or_replacement(p.string()));
  // Each failure becomes a [path, why] pair, and one failed file doesn't turn the whole answer
  // into an error.
  for (const auto& [p, message] : report.failed)
    out.failed.emplace_back(utf8_or_replacement(p.string()), utf8_or_replacement(message));
  return models::to_json_value(out);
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
