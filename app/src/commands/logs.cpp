/*
 * Implements the log settings on two stores: the settings table holds the limit and the level, and
 * the logs folder holds the files. The folder is resolved through logs_dir, measured by scan and
 * reduced by sweep, which both the settings command and run_log_retention_sweep use. A failed
 * sweep is logged and does not stop the caller, while a failure to resolve or scan the folder is
 * thrown.
 */
#include "app/src/commands/logs.h"

#include <charconv>
#include <system_error>

#include <sys/stat.h>

#include <gio/gio.h>

#include "app/src/db/database.h"
#include "app/src/db/settings.h"
#include "app/src/storage/log_files.h"
#include "platform/base/error.h"
#include "platform/log/daily_appender.h"
#include "platform/log/logger.h"

namespace lumadrift::app::commands {
namespace fs = std::filesystem;
namespace {

// Sums the sizes and counts the files that list_log_files reports, so an empty list gives 0 bytes
// and 0 files. An Error from the listing is rethrown with a prefix that names the step.
LogStorageInfo scan(const fs::path& dir) {
  std::vector<LogFileEntry> files;
  try {
    files = list_log_files(dir);
  } catch (const Error& e) {
    throw Error::format("Failed to scan logs: {}", e.message());
  }
  LogStorageInfo info;
  for (const auto& f : files) info.total_bytes += f.size;
  info.file_count = files.size();
  return info;
}

// Applies the limit to the folder first and trims oversized files among what is left, then returns
// the bytes freed by both steps. If the first step throws, the trim does not run.
uint64_t sweep(const fs::path& dir, uint64_t limit_bytes) {
  uint64_t freed = enforce_log_retention(dir, limit_bytes);
  return freed + trim_oversized_files(dir);
}

// Shifting by 20 multiplies by 1048576, so 50 becomes 52428800. Above 17592186044415 the shift
// would lose high bits and could turn a huge limit into a small one, so the result is capped at
// UINT64_MAX.
uint64_t megabytes_to_bytes(uint64_t mb) { return mb > (UINT64_MAX >> 20) ? UINT64_MAX : mb << 20; }

}  // namespace

// The unnamed pointer is never read; its type alone selects this overload for LogStorageInfo.
const models::RecordSchema& record_schema(const LogStorageInfo*) {
  using R = LogStorageInfo;
  static const models::FieldDef fields[] = {
      models::field<&R::total_bytes>("total_bytes"),
      models::field<&R::file_count>("file_count"),
  };
  static const models::RecordSchema schema{"LogStorageInfo", fields};
  return schema;
}

fs::path logs_dir(const AppDirs& dirs) {
  try {
    if (!dirs.data_dir) throw Error("no folder resolver");
    fs::path data = dirs.data_dir();
    // An empty path joined with "logs" would give a relative folder under the current working
    // directory, so it is treated as a failure.
    if (data.empty()) throw Error("empty path");
    return data / "logs";
  } catch (const std::exception& e) {
    throw Error::format("Cannot resolve app data directory: {}", e.what());
  }
}

LogStorageInfo set_log_max_total_mb(const Database& db, const AppDirs& dirs, uint64_t max_total_mb) {
  // The limit is stored before the sweep, so it stays in force when the sweep fails. If storing
  // throws, no file is touched.
  db::set_setting(db, std::string(kLogMaxTotalMbKey), std::to_string(max_total_mb));
  fs::path dir = logs_dir(dirs);
  try {
    sweep(dir, megabytes_to_bytes(max_total_mb));
  } catch (const Error& e) {
    LD_LOG_WARN("Log retention sweep failed: {}", e.message());
  }
  // Scans after the sweep so the reply shows the reduced folder. This call is outside the try, so
  // its failure reaches the caller.
  return scan(dir);
}

std::vector<std::string> get_today_log_paths(const AppDirs& dirs) {
  fs::path dir = logs_dir(dirs);
  std::string date = log::local_date_today();
  std::vector<std::string> out;
  for (const fs::path& p :
       {dir / fmt::format("lumadrift-backend.{}", date), dir / fmt::format("lumadrift-frontend-{}.log", date)}) {
    struct stat st;
    // A file that cannot be examined, for whatever reason, is left out and raises no error.
    if (::stat(p.c_str(), &st) == 0) out.push_back(p.string());
  }
  return out;
}

void open_logs_directory(const AppDirs& dirs) {
  fs::path dir = logs_dir(dirs);
  std::error_code ec;
  // A folder that already exists is not an error here, so the call can be repeated.
  fs::create_directories(dir, ec);
  if (ec) throw Error::format("Failed to create logs directory: {}", ec.message());
  if (!fs::is_directory(dir, ec)) throw Error::format("Failed to open logs directory: {}", "not a directory");
  GFile* file = g_file_new_for_path(dir.c_str());
  // The launcher expects a URI, and GFile escapes characters such as spaces that a path may
  // contain. The returned text is owned here and is freed before the result is checked, so both
  // outcomes release it.
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  // The opener starts the file manager and returns; nothing waits for it.
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) {
    std::string message = error && error->message ? error->message : "no default application";
    if (error) g_error_free(error);
    throw Error::format("Failed to open logs directory: {}", message);
  }
}

LogStorageInfo get_log_storage_info(const AppDirs& dirs) { return scan(logs_dir(dirs)); }

void set_log_level(const Database& db, std::string_view level) {
  // Applied first: if this throws, the stored level stays as it was.
  log::set_log_level(level);
  db::set_setting(db, std::string(kLogLevelSettingKey), std::string(level));
}

std::optional<std::string> load_log_level_from_db(const Database& db) {
  return db::get_setting(db, std::string(kLogLevelSettingKey));
}

uint64_t stored_log_limit_mb(const Database& db) {
  try {
    std::optional<std::string> text = db::get_setting(db, std::string(kLogMaxTotalMbKey));
    if (!text) return kDefaultLogMaxTotalMb;
    // An unsigned decimal with at most one leading "+", nothing else.
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Requires a digit straight after the optional plus: "+50" goes on as "50", while "", "+",
    // "-5" and "++5" give the default.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return kDefaultLogMaxTotalMb;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed: "50 MB" stops at the space and gives the default, as does a
    // number too large for 64 bits. A stored "0" is valid and is returned as 0.
    if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultLogMaxTotalMb;
    return value;
  } catch (const std::exception&) {
    return kDefaultLogMaxTotalMb;
  }
}

void run_log_retention_sweep(const Database& db, const fs::path& logs_folder, bool report_freed) {
  // Can stand outside the try because stored_log_limit_mb turns a standard exception from the
  // store into the default limit.
  uint64_t limit = megabytes_to_bytes(stored_log_limit_mb(db));
  try {
    uint64_t freed = sweep(logs_folder, limit);
    if (report_freed && freed != 0) LD_LOG_INFO("Log retention freed {} bytes", freed);
  } catch (const Error& e) {
    LD_LOG_WARN("Log retention sweep failed: {}", e.message());
  }
}

}  // namespace lumadrift::app::commands
