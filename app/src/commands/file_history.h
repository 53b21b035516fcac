#pragma once
// The two views of a turn's file backups: the list of files the agent changed in a turn, and the
// restore that puts them (and every later turn's) back. A turn is named by its conversation id and
// the id of the user message that started it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/storage.h"

namespace lumadrift::app::commands {

// [{"path": ..., "existed": ...}] in journal order; an unknown or malformed turn lists nothing.
// Error "App data directory unavailable" when the data folder cannot be resolved.
nlohmann::json get_turn_file_history(const AppDirs& dirs, std::string_view conversation_id,
                                     std::string_view user_message_id);
// The restore report {"restored", "removed", "failed"}; the restore runs on the blocking pool.
nlohmann::json restore_turn_files(const AppDirs& dirs, std::string_view conversation_id,
                                  std::string_view user_message_id);

}  // namespace lumadrift::app::commands
