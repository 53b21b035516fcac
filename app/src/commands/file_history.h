#pragma once
// The two views of a turn's file backups: the list of files the agent changed in a turn, and the
// restore that puts them (and every later turn's) back. A turn is named by its conversation id and
// the id of the user message that started it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/models/record.h"
#include "app/src/storage/storage.h"

namespace lumadrift::app::commands {

// A file the agent changed in a turn; `existed` is false for a file the turn created.
struct TurnFileChange {
  std::string path;
  bool existed = false;
};
const models::RecordSchema& record_schema(const TurnFileChange*);

// What a restore put back, removed (files the turns created) and could not restore ([path, why]).
struct TurnFileRestore {
  std::vector<std::string> restored;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> failed;
};
const models::RecordSchema& record_schema(const TurnFileRestore*);

// [{"path": ..., "existed": ...}] in journal order; an unknown or malformed turn lists nothing.
// Error "App data directory unavailable" when the data folder cannot be resolved.
nlohmann::json get_turn_file_history(const AppDirs& dirs, std::string_view conversation_id,
                                     std::string_view user_message_id);
// The restore report {"restored", "removed", "failed"}; the restore runs on the blocking pool.
nlohmann::json restore_turn_files(const AppDirs& dirs, std::string_view conversation_id,
                                  std::string_view user_message_id);

}  // namespace lumadrift::app::commands
