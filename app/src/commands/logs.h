#pragma once
// The settings screen's log commands and the start-up retention sweeps. The dispatcher reads the
// arguments ("maxTotalMb", "level") and passes them in typed; replies are records or plain values.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/setting_keys.h"
#include "app/src/models/record.h"
#include "app/src/storage/storage.h"

namespace lumadrift::app {
class Database;
}

namespace lumadrift::app::commands {

struct LogStorageInfo {
  uint64_t total_bytes = 0;
  uint64_t file_count = 0;
};
const models::RecordSchema& record_schema(const LogStorageInfo*);

inline constexpr std::string_view kLogMaxTotalMbKey = kLogMaxTotalMbSetting.key;
inline constexpr uint64_t kDefaultLogMaxTotalMb = kLogMaxTotalMbSetting.integer;
// The settings key of the core log level (read at start-up, written by the set_log_level command).
inline constexpr std::string_view kLogLevelSettingKey = kLogLevelBackendSetting.key;

// data folder / "logs"; Error "Cannot resolve app data directory: {}".
std::filesystem::path logs_dir(const AppDirs& dirs);

// Stores the limit, sweeps (a sweep failure is only logged), then reports the folder.
LogStorageInfo set_log_max_total_mb(const Database& db, const AppDirs& dirs, uint64_t max_total_mb);
// Today's back-end file, then today's front-end file, each only when it exists.
std::vector<std::string> get_today_log_paths(const AppDirs& dirs);
// Creates the folder and hands it to the desktop's default opener without waiting.
void open_logs_directory(const AppDirs& dirs);
LogStorageInfo get_log_storage_info(const AppDirs& dirs);
// Applies the level, then stores it under the core log-level key.
void set_log_level(const Database& db, std::string_view level);

// The stored core log level, nullopt when none is stored; the store's error passes through.
std::optional<std::string> load_log_level_from_db(const Database& db);

// The limit from "log_max_total_mb" in megabytes: 50 when absent, unreadable or not a whole number.
uint64_t stored_log_limit_mb(const Database& db);
// One retention pass (retention, then trimming) as start-up runs it: logs "Log retention freed {}
// bytes" (when `report_freed` and something was freed) or "Log retention sweep failed: {}".
void run_log_retention_sweep(const Database& db, const std::filesystem::path& logs_folder, bool report_freed);

}  // namespace lumadrift::app::commands
