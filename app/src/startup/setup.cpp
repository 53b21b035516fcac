#include "app/src/startup/setup.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "agent-core/src/path_policy.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/app_state.h"
#include "app/src/db/key_repair.h"
#include "app/src/startup/background_tasks.h"
#include "app/src/event_emitter.h"
#include "app/src/startup/startup_passes.h"
#include "app/src/llm/ask_user.h"
#include "app/src/llm/capabilities.h"
#include "app/src/llm/device_stores.h"
#include "app/src/llm/permission.h"
#include "app/src/mcp/elicitation.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/token_store.h"
#include "app/src/storage.h"
#include "app/src/sync_scheduler.h"
#include "app/src/tool_outputs.h"
#include "platform/log/logger.h"
#include "platform/runtime/task_pool.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/fetch_bridge.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return log::quote_for_log(path.string()); }

// Runs one start-up step on the setup runtime and waits for it: the steps never overlap.
template <typename F>
void drive(runtime::Runtime& rt, F&& step) {
  rt.spawn(std::forward<F>(step)).join();
}

}  // namespace

void run_setup(shell::AppHandle& app) {
  // 1. The hidden page fetches answer through this handle.
  shell::WebviewFetchBridge::instance().set_app_handle(std::make_shared<shell::AppHandle>(app));

  // 2-3. The data folder.
  const AppDirs dirs = AppDirs::from(app.paths());
  fs::path data_dir;
  try {
    data_dir = dirs.data_dir();
  } catch (const std::exception& e) {
    fatal_stop(std::string("FATAL: Failed to get app data directory: ") + e.what());
  }
  {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) fatal_stop("FATAL: Failed to create app data directory: " + ec.message());
  }

  // 4-5. Device-local stores and the folders the agent's tools may not touch.
  init_device_stores(data_dir);
  agent::path_policy::register_private_dir(data_dir);
  agent::path_policy::register_private_exception(data_dir / "skills");

  // 6-7. The logger.
  try {
    log::init_logger(data_dir / "logs");
  } catch (const std::exception& e) {
    // No sink exists yet: the record goes where a failed logger can still reach.
    std::fprintf(stderr, "FATAL: Failed to initialize logger: %s\n", e.what());
    std::fflush(stdout);
    // Status 1 without running the exit handlers of the half-started toolkit.
    ::_exit(1);
  }
  LD_LOG_INFO("Application starting");

  // 8. Attachment folders.
  try {
    init_storage_dirs(dirs);
  } catch (const std::exception& e) {
    LD_LOG_WARN("Failed to initialize storage directories: {}", e.what());
  }

  // 9. Spilled tool outputs: private, and expired once per start.
  if (auto tool_output_root = tool_outputs::root(dirs)) {
    agent::path_policy::register_private_dir(*tool_output_root);
    start_tool_output_sweep(*tool_output_root);
  }

  // 10-11. The database path.
  const fs::path db_path = data_dir / "data.db";
  LD_LOG_INFO("Database path: {}", quoted(db_path));
  const std::string db_path_text = db_path.string();
  if (!is_valid_utf8(db_path_text)) fatal_stop("FATAL: Invalid database path");

  // 12-13. The data passes, one after another on a runtime of their own.
  std::optional<runtime::Runtime> setup_rt;
  try {
    setup_rt.emplace();
  } catch (const std::exception& e) {
    fatal_stop(std::string("FATAL: Failed to create the async runtime: ") + e.what());
  }
  std::optional<Database> opened;
  drive(*setup_rt, [&] { opened.emplace(open_database_step(db_path_text)); });
  const Database db = std::move(*opened);
  LD_LOG_INFO("Database initialized successfully");
  drive(*setup_rt, [&] { seed_step(db); });
  LD_LOG_INFO("Database seeded with default data");
  drive(*setup_rt, [&] { backfill_step(db); });
  drive(*setup_rt, [&] { translation_scratch_sweep_step(db); });
  drive(*setup_rt, [&] { run_master_key_repair(db); });
  drive(*setup_rt, [&] { log_level_step(db); });
  drive(*setup_rt, [&] { log_retention_step(db, data_dir); });

  // 14-16. Background work on the shared runtime.
  start_file_history_sweep(data_dir / "file-history");
  try {
    spawn_attachment_gc(db, get_attachments_dir(dirs));
  } catch (const std::exception&) {
    // Without an attachments folder there is nothing to collect.
  }
  spawn_log_retention_task(dirs, db);

  // 17. The model-capability catalogue.
  const fs::path persisted_snapshot = data_dir / "models_dev.json";
  fs::path bundled_snapshot;
  try {
    bundled_snapshot = app.paths().resource_dir() / "resources" / "models_dev.json";
  } catch (const std::exception& e) {
    fatal_stop(std::string("FATAL: Failed to resolve bundled models_dev.json path: ") + e.what());
  }
  std::shared_ptr<CapabilitiesCache> capabilities;
  drive(*setup_rt, [&] { capabilities = capability_step(persisted_snapshot, bundled_snapshot); });

  // 18-19. The sync staging folder and the scheduler's paths.
  fs::path cache_dir;
  try {
    cache_dir = dirs.cache_dir();
  } catch (const std::exception& e) {
    fatal_stop(std::string("FATAL: Failed to get app cache directory: ") + e.what());
  }
  const fs::path stage_dir = cache_dir / "sync-stage";
  {
    std::error_code ignored;
    fs::create_directories(stage_dir, ignored);
  }
  SyncWiring wiring{data_dir, db_path_text, stage_dir};

  // 20. The shared objects, in order.
  auto state = std::make_shared<AppState>();
  auto sync_slot = std::make_shared<SyncEngineSlot>();
  auto generations = std::make_shared<GenerationRegistry>();
  auto mcp_manager = std::make_shared<McpConnectionManager>();
  auto pending_oauth = std::make_shared<PendingOAuthMap>();
  auto bash_manager = std::make_shared<agent::BashSessionManager>();
  auto approvals = std::make_shared<ApprovalRegistry>();
  auto session_grants = std::make_shared<SessionGrantsMap>();
  state->db = std::make_shared<Database>(db);
  state->active_generations = generations;
  state->mcp_manager = mcp_manager;
  state->pending_oauth = pending_oauth;
  state->bash_manager = bash_manager;
  state->capabilities = capabilities;
  state->sync_engine = sync_slot;
  state->approvals = approvals;
  state->session_grants = session_grants;

  // 21. The sync scheduler and its trigger sender.
  app.manage(spawn_sync_scheduler(std::move(wiring), app, sync_slot, db));

  // 22-25. The MCP manager's token store, the two brokers and the tools-changed hook.
  mcp_manager->set_token_store(std::make_shared<DbMcpTokenStore>(db));
  auto elicitation = std::make_shared<ElicitationBroker>(broker_event_emitter(app));
  mcp_manager->set_elicitation_prompter(elicitation);
  app.manage(elicitation);
  app.manage(std::make_shared<AskUserBroker>(broker_event_emitter(app)));
  mcp_manager->set_tools_changed_hook(tools_changed_hook(app));

  // 26-27. AppState last, then the idle shell-session sweep.
  app.manage(state);
  spawn_idle_session_sweep(bash_manager);

  // 28. The setup runtime goes; what its steps built lives on in the objects above.
  setup_rt->shutdown();
}

}  // namespace lumadrift::app
