#include "app/src/startup/setup.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/sandbox/policy.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/agent/ask_user.h"
#include "app/src/db/key_repair.h"
#include "app/src/events/event_emitter.h"
#include "app/src/mcp/elicitation.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/token_store.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/permission/permission.h"
#include "app/src/resources/resources.h"
#include "app/src/secrets/master_key.h"
#include "app/src/startup/background_tasks.h"
#include "app/src/startup/startup_passes.h"
#include "app/src/startup/store_check.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/device_stores.h"
#include "app/src/storage/storage.h"
#include "app/src/storage/tool_outputs.h"
#include "app/src/sync/sync_pass.h"
#include "app/src/sync/sync_scheduler.h"
#include "app/src/text/tokenize.h"
#include "app/src/web_fetch/fetch_settings.h"
#include "app/src/web_fetch/webview_renderer.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/app_handle.h"
#include "platform/shell/base/log.h"
#include "platform/shell/fetch/fetch_bridge.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return log::quote_for_log(path.string()); }

// Runs one start-up step on the setup runtime and waits for it: the steps never overlap. A step that
// stops the start hands its dialog to this thread, the toolkit's.
template <typename F>
void drive(runtime::Runtime& rt, F&& step) {
  try {
    rt.spawn(std::forward<F>(step)).join();
  } catch (const StartupStop& stop) {
    finish_startup_stop(stop);
  }
}

// Conversations, logs and grants live below the data and cache folders: they are the user's alone,
// also when an earlier version or another program created the folder with wider rights.
void make_private_dir(const fs::path& dir, std::error_code& ec) {
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// The data folder comes before everything that keeps files: stores, logs, the database.
fs::path prepare_data_dir(const AppDirs& dirs) {
  fs::path data_dir;
  try {
    data_dir = dirs.data_dir();
  } catch (const std::exception& e) {
    fatal_stop(std::string("FATAL: Failed to get app data directory: ") + e.what());
  }
  std::error_code ec;
  make_private_dir(data_dir, ec);
  if (ec) fatal_stop("FATAL: Failed to create app data directory: " + ec.message(), data_dir);
  return data_dir;
}

// The device-local stores and the private folders are in place before any agent tool can run, so
// no tool call ever sees the data folder unprotected.
void protect_data_dir(const fs::path& data_dir) {
  init_device_stores(data_dir);
  agent::path_policy::register_private_dir(data_dir);
  agent::path_policy::register_private_exception(data_dir / "skills");
}

// The logger needs the data folder; every later step reports through it.
void start_logger(const fs::path& data_dir) {
  try {
    log::init_logger(data_dir / "logs");
  } catch (const std::exception& e) {
    // No sink exists yet: the record goes where a failed logger can still reach.
    std::fprintf(stderr, "FATAL: Failed to initialize logger: %s\n", e.what());
    std::fflush(stdout);
    show_startup_failure(
        {.message = std::string("FATAL: Failed to initialize logger: ") + e.what(), .data_dir = data_dir});
    // Status 1 without running the exit handlers of the half-started toolkit.
    ::_exit(1);
  }
  LD_LOG_INFO("Application starting");
  // The shell was built, and may have logged, before the logger existed; from here on its lines go
  // to the same files as everything else.
  shell::set_log_sink([](shell::LogLevel level, std::string_view line) {
    static constexpr log::Level levels[] = {log::Level::Debug, log::Level::Info, log::Level::Warn, log::Level::Error};
    log::emit_text(levels[static_cast<int>(level)], "lumadrift::shell", line);
  });
}

// The folders beside the database, each of whose failure only limits what uses it.
void prepare_side_folders(const AppDirs& dirs) {
  // Attachment folders: a failure here only limits attachments, so it is logged, not fatal.
  try {
    init_storage_dirs(dirs);
  } catch (const std::exception& e) {
    LD_LOG_WARN("Failed to initialize storage directories: {}", e.what());
  }
  // The word segmenter keeps its compiled dictionary in the cache folder, mapped when first needed.
  try {
    tokenize::set_cache_dir(dirs.cache_dir());
  } catch (const std::exception& e) {
    LD_LOG_WARN("No cache folder for the word segmenter's dictionary: {}", e.what());
  }
  // Spilled tool outputs: registered private before any turn can write one, expired once per start.
  if (auto tool_output_root = tool_outputs::root(dirs)) {
    agent::path_policy::register_private_dir(*tool_output_root);
    start_tool_output_sweep(*tool_output_root);
  }
}

// The database path is checked before the database passes that open it.
std::string checked_db_path(const fs::path& db_path, const fs::path& data_dir) {
  LD_LOG_INFO("Database path: {}", quoted(db_path));
  std::string text = db_path.string();
  if (!is_valid_utf8(text)) fatal_stop("FATAL: Invalid database path", data_dir);
  return text;
}

void start_setup_runtime(std::optional<runtime::Runtime>& setup_rt) {
  try {
    setup_rt.emplace();
  } catch (const std::exception& e) {
    fatal_stop(std::string("FATAL: Failed to create the async runtime: ") + e.what());
  }
}

// A keychain that answers after start-up stopped waiting for it changes what the window says.
void report_keychain_changes(shell::AppHandle& app) {
  crypto::on_keychain_state_change([app](crypto::KeychainState state) {
    try {
      app.emit("keychain-changed", std::string(crypto::keychain_state_name(state)));
    } catch (...) {
      // The page reads the state again when its listeners start.
    }
  });
}

// The data passes, one after another, each to its end, before any command can reach the database.
// Opening and migrating comes first because every other pass reads the current schema; the passes
// whose failure stops start-up (seeding, reading the full-text marker) come before those whose
// failure is only logged; the log level and retention come last as they only read settings. A due
// full-text rebuild is the exception: it reads the whole history, so it goes on beside the window
// and only searches wait for it.
Database run_data_passes(runtime::Runtime& rt, const std::string& db_path_text, const fs::path& data_dir,
                         std::vector<std::string>& opening_notices) {
  std::optional<Database> opened;
  drive(rt, [&] {
    opened.emplace(open_database_step(db_path_text, [&](const std::string& note) { opening_notices.push_back(note); }));
  });
  Database db = std::move(*opened);
  LD_LOG_INFO("Database initialized successfully");
  drive(rt, [&] { seed_step(db); });
  LD_LOG_INFO("Database seeded with default data");
  std::optional<std::thread> rebuild;
  drive(rt, [&] { rebuild = backfill_step(db); });
  if (rebuild) rebuild->detach();
  drive(rt, [&] { postings_step(db); });
  drive(rt, [&] { translation_scratch_sweep_step(db); });
  drive(rt, [&] { run_master_key_repair(db); });
  drive(rt, [&] { log_level_step(db); });
  drive(rt, [&] { log_retention_step(db, data_dir); });
  return db;
}

// Background housekeeping starts only once the database is migrated and seeded, and is never
// waited for.
void start_housekeeping(shell::AppHandle& app, const AppDirs& dirs, const Database& db, const fs::path& data_dir,
                        const fs::path& db_path, std::vector<std::string> opening_notices) {
  start_file_history_sweep(data_dir / "file-history");
  try {
    spawn_attachment_gc(db, get_attachments_dir(dirs));
  } catch (const std::exception&) {
    // Without an attachments folder there is nothing to collect.
  }
  spawn_log_retention_task(dirs, db);
  spawn_store_check(app, {db_path, local_db_path(db_path)}, std::move(opening_notices));
}

// The model-capability catalogue: built before AppState, which holds it.
std::shared_ptr<CapabilitiesCache> load_capabilities(runtime::Runtime& rt, const fs::path& data_dir) {
  const fs::path persisted_snapshot = data_dir / "models_dev.json";
  fs::path bundled_snapshot;
  try {
    bundled_snapshot = resource_root() / "models_dev.json";
  } catch (const std::exception& e) {
    fatal_stop(std::string("FATAL: Failed to resolve bundled models_dev.json path: ") + e.what());
  }
  std::shared_ptr<CapabilitiesCache> capabilities;
  drive(rt, [&] { capabilities = capability_step(persisted_snapshot, bundled_snapshot); });
  return capabilities;
}

// The sync staging folder exists before the scheduler that stages into it starts. The cache (the
// web view's cache, staged sync data, spilled outputs, every conversation's scratch folder) is
// hidden from sandboxed commands; a command's own scratch folder is put back for it.
fs::path prepare_cache_dir(const AppDirs& dirs) {
  fs::path cache_dir;
  try {
    cache_dir = dirs.cache_dir();
  } catch (const std::exception& e) {
    fatal_stop(std::string("FATAL: Failed to get app cache directory: ") + e.what());
  }
  fs::path stage_dir = cache_dir / "sync-stage";
  {
    std::error_code ignored;
    make_private_dir(cache_dir, ignored);
    make_private_dir(stage_dir, ignored);
  }
  agent::sandbox::register_hidden_dir(cache_dir);
  return stage_dir;
}

// The shared objects, built before anything is handed to the shell so each hand-over is complete.
std::shared_ptr<AppState> build_app_state(const Database& db, std::shared_ptr<CapabilitiesCache> capabilities) {
  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<Database>(db);
  state->active_generations = std::make_shared<GenerationRegistry>();
  state->pending_oauth = std::make_shared<PendingOAuthMap>();
  state->bash_manager = std::make_shared<agent::BashSessionManager>();
  state->capabilities = std::move(capabilities);
  state->sync_engine = std::make_shared<SyncEngineSlot>();
  state->approvals = std::make_shared<ApprovalRegistry>();
  state->session_grants = std::make_shared<SessionGrantsMap>();
  return state;
}

// The MCP manager is built with its token store, the elicitation broker and its hooks, so no
// command can reach a manager that cannot yet ask the user or refresh a token.
void start_mcp_and_brokers(shell::AppHandle& app, AppState& state, const Database& db) {
  auto elicitation = std::make_shared<ElicitationBroker>(broker_event_emitter(app));
  state.mcp_manager = std::make_shared<McpConnectionManager>(McpManagerParts{
      .token_store = std::make_shared<DbMcpTokenStore>(db),
      .prompter = elicitation,
      .tools_changed = tools_changed_hook(app),
      .server_removed = server_removed_hook(app),
  });
  app.manage(elicitation);
  app.manage(std::make_shared<AskUserBroker>(broker_event_emitter(app)));
}

}  // namespace

void run_setup(shell::AppHandle& app) {
  // The fetch bridge gets its handle first: it needs nothing else, and the hidden pages' fetches
  // answer through it.
  shell::WebviewFetchBridge::instance().set_app_handle(std::make_shared<shell::AppHandle>(app));
  // Page fetches may render in hidden views of this application from now on.
  set_webview_renderer(webview_renderer(app));

  const AppDirs dirs = AppDirs::from(app.paths());
  const fs::path data_dir = prepare_data_dir(dirs);
  protect_data_dir(data_dir);
  start_logger(data_dir);
  prepare_side_folders(dirs);
  const fs::path db_path = data_dir / "data.db";
  const std::string db_path_text = checked_db_path(db_path, data_dir);

  std::optional<runtime::Runtime> setup_rt;
  start_setup_runtime(setup_rt);
  report_keychain_changes(app);
  std::vector<std::string> opening_notices;
  const Database db = run_data_passes(*setup_rt, db_path_text, data_dir, opening_notices);
  start_housekeeping(app, dirs, db, data_dir, db_path, std::move(opening_notices));
  std::shared_ptr<CapabilitiesCache> capabilities = load_capabilities(*setup_rt, data_dir);
  SyncWiring wiring{data_dir, db_path_text, prepare_cache_dir(dirs)};

  auto state = build_app_state(db, std::move(capabilities));
  // Skill reconciliation reaches the running engine's blobs through these hooks.
  install_skill_sync_hooks();
  // The sync scheduler starts now; its trigger sender is managed so window focus can wake it.
  app.manage(spawn_sync_scheduler(std::move(wiring), app, state->sync_engine, db));
  start_mcp_and_brokers(app, *state, db);

  // AppState last: commands that need it are refused with the state-not-managed text until every
  // object it points to is ready. The idle shell-session sweep needs nothing from the page.
  app.manage(state);
  spawn_idle_session_sweep(state->bash_manager);

  // The setup runtime goes; what its steps built lives on in the objects above.
  setup_rt->shutdown();
}

}  // namespace lumadrift::app
