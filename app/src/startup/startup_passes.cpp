#include "app/src/startup/startup_passes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/src/commands/logs.h"
#include "app/src/db/conversations.h"
#include "app/src/db/database_recovery.h"
#include "app/src/db/seed.h"
#include "app/src/db/setting_keys.h"
#include "app/src/db/settings.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/search/fts.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/search/rebuild/postings_build.h"
#include "app/src/secrets/master_key.h"
#include "app/src/startup/startup_failure_dialog.h"
#include "platform/log/logger.h"
#include "platform/runtime/background_thread.h"
#include "platform/shell/base/main_thread.h"
#include "platform/sqlite/error.h"

namespace lumadrift::app {
namespace {

// The message and its chain of causes, as a fatal stop reports them.
std::string debug_description(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) return error->chain();
  return e.what();
}

// The folder of the store's main file.
std::filesystem::path data_dir_of(const Database& db) { return std::filesystem::path(db.main().path()).parent_path(); }

}  // namespace

void fatal_stop(std::string_view message) { fatal_stop(StartupFailure{.message = std::string(message)}); }

void fatal_stop(std::string_view message, const std::filesystem::path& data_dir) {
  fatal_stop(StartupFailure{.message = std::string(message), .data_dir = data_dir});
}

void fatal_stop(StartupFailure failure) {
  std::string line = failure.message;
  line.push_back('\n');
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  if (!startup_failure_dialog_available()) ::_exit(101);
  if (!shell::on_main_thread()) throw StartupStop{std::move(failure)};
  finish_startup_stop(StartupStop{std::move(failure)});
}

void finish_startup_stop(const StartupStop& stop) {
  show_startup_failure(stop.failure);
  ::_exit(101);
}

StartupFailure database_failure(std::string message, const std::exception& error,
                                const std::filesystem::path& data_dir) {
  StartupFailure failure{.message = std::move(message), .data_dir = data_dir};
  if (const auto* file_error = dynamic_cast<const DatabaseFileError*>(&error)) {
    failure.file = file_error->file();
    if (file_error->copy) {
      failure.copies = file_error->copy->copies;
      failure.copied_companions = file_error->copy->companions;
    }
    failure.restored = file_error->restored;
  } else if (const auto* sqlite_error = dynamic_cast<const sqlite::SqliteError*>(&error)) {
    // A failure of a later step on an opened store: those steps work on the main file.
    if (sqlite_error->extended_code() != 0) failure.file = data_dir / "data.db";
  }
  if (!failure.file.empty()) failure.companions = present_companions(failure.file);
  return failure;
}

Database open_database_step(const std::string& db_path, std::function<void(const std::string&)> notice) {
  try {
    DatabaseOptions options;
    options.init_encryption_key = [] { crypto::init_encryption_key(); };
    options.notice = std::move(notice);
    return Database::open(db_path, options);
  } catch (const std::exception& e) {
    fatal_stop(database_failure("FATAL: Failed to initialize database: " + debug_description(e), e,
                                std::filesystem::path(db_path).parent_path()));
  }
}

void seed_step(const Database& db) {
  try {
    db::seed_default_data(db);
  } catch (const std::exception& e) {
    fatal_stop(database_failure("FATAL: Failed to seed database: " + debug_description(e), e, data_dir_of(db)));
  }
}

std::optional<std::thread> backfill_step(const Database& db) {
  bool pending = false;
  bool no_messages = false;
  try {
    pending = db::fts_backfill_pending(db);
    no_messages = pending && !db.main().query_value<int64_t>("SELECT 1 FROM messages LIMIT 1").has_value();
    // A new store has nothing to read: its rebuild is done here, in the order of the other steps.
    if (no_messages) db::backfill_fts(db);
  } catch (const std::exception& e) {
    fatal_stop(
        database_failure("FATAL: Failed to backfill FTS search index: " + debug_description(e), e, data_dir_of(db)));
  }
  if (!pending || no_messages) return std::nullopt;
  // The rebuild reads every message: on a large history that is many seconds, so it runs beside
  // the window instead of before it. Searches answer from the rows indexed so far, marked partial.
  auto rebuild = std::make_shared<db::FtsRebuild>(db);
  return std::thread([rebuild] {
    // Below the window's start and the page's commands: on a machine with few cores its steps would
    // otherwise take the core the start needs (a one-core start took 1.5 times as long beside it).
    runtime::become_background_thread("ld-fts-rebuild");
    db::FtsRebuildOptions options;
    // Half the cores: the window and the commands of the page's start keep the rest.
    options.workers = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    options.yield_to_writers = true;
    try {
      rebuild->run(options);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to backfill FTS search index: {}", debug_description(e));
    }
  });
}

void postings_step(const Database& db) {
  try {
    db::build_postings_in_background(db, {}, true);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to start the search postings build: {}", debug_description(e));
  }
}

void translation_scratch_sweep_step(const Database& db) {
  try {
    const int64_t removed = db::sweep_translation_scratch_conversations(db);
    if (removed > 0) LD_LOG_INFO("Removed {} leftover translation scratch conversation(s)", removed);
  } catch (const std::exception& e) {
    LD_LOG_WARN("Translation scratch sweep failed: {}", e.what());
  }
}

void log_level_step(const Database& db) {
  std::optional<std::string> stored;
  try {
    stored = db::get_setting(db, std::string(commands::kLogLevelSettingKey));
  } catch (const std::exception& e) {
    LD_LOG_WARN("Failed to load log level from database: {}", e.what());
    return;
  }
  const std::string level = stored.value_or(std::string(kLogLevelBackendSetting.text));
  try {
    log::set_log_level(level);
    LD_LOG_INFO("Log level set to: {}", level);
  } catch (const std::exception& e) {
    LD_LOG_WARN("Failed to set log level from database: {}", e.what());
  }
}

void log_retention_step(const Database& db, const std::filesystem::path& data_dir) {
  commands::run_log_retention_sweep(db, data_dir / "logs", true);
}

std::shared_ptr<CapabilitiesCache> capability_step(const std::filesystem::path& persisted,
                                                   const std::filesystem::path& bundled) {
  return CapabilitiesCache::load_preferred(persisted, bundled);
}

}  // namespace lumadrift::app
