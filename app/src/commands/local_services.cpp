// Commands of the local services that need the application's folders: the log settings and files,
// and the path of a stored attachment.

#include "app/src/commands/handlers.h"
#include "app/src/commands/logs.h"
#include "app/src/models/json_value.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "platform/base/utf8.h"

namespace lumadrift::app::handlers {
namespace {
// Builds the folder resolvers anew from the application's paths for each call; the handlers below
// share this helper so that they resolve folders alike.
AppDirs dirs_of(CommandCall& call) { return AppDirs::from(call.app().paths()); }
}  // namespace

json set_log_max_total_mb(CommandCall& call) {
  // The limit is read as an unsigned 64-bit number of megabytes; the conversion to bytes happens
  // later, in logs.cpp.
  const uint64_t max_total_mb = call.arg<uint64_t>("maxTotalMb");
  return models::to_json_value(commands::set_log_max_total_mb(*call.state().db, dirs_of(call), max_total_mb));
}

json get_today_log_paths(CommandCall& call) { return commands::get_today_log_paths(dirs_of(call)); }

json open_logs_directory(CommandCall& call) {
  commands::open_logs_directory(dirs_of(call));
  // A null pointer becomes JSON null, the reply of a command that has no result.
  return nullptr;
}

json get_log_storage_info(CommandCall& call) {
  return models::to_json_value(commands::get_log_storage_info(dirs_of(call)));
}

json set_log_level(CommandCall& call) {
  commands::set_log_level(*call.state().db, call.arg<std::string>("level"));
  return nullptr;
}

json get_attachment_url(CommandCall& call) {
  const std::string storage_path = call.arg<std::string>("storagePath");
  // A Linux path may hold bytes that are not UTF-8, and nlohmann::json throws by default when it
  // serialises such a string, so the path is converted before it becomes the reply.
  return utf8_or_replacement(resolve_storage_path(get_attachments_dir(dirs_of(call)), storage_path).string());
}

}  // namespace lumadrift::app::handlers
