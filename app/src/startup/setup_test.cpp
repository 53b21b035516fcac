// The whole setup hook in a process of its own (the logger it starts is process-wide).

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/config/app_config.h"
#include "app/src/agent/ask_user.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/mcp/elicitation.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/permission/permission.h"
#include "app/src/startup/setup.h"
#include "app/src/startup/shell_handlers.h"
#include "app/src/state/app_state.h"
#include "app/src/sync/sync_scheduler.h"
#include "platform/base/testing/death_test_style.h"
#include "platform/log/logger.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;

// Joins the files in whatever order the directory yields them, so the result suits substring
// searches but not checks on the order of lines from different files. A missing folder throws.
std::string read_logs(const fs::path& dir) {
  std::string all;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    // A fresh stream for each file: inserting an empty file's buffer sets the fail bit, which
    // would make a shared stream drop the files after it.
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

// The whole start and stop, in a child process of its own: the logger the hook starts is
// process-wide. Returns what went wrong, one line each.
std::string start_and_stop() {
  std::string failures;
  // Collects failures instead of stopping at the first, so one run of the child reports them
  // together.
  auto check = [&](bool ok, const char* what) {
    if (!ok) failures += std::string(what) + "\n";
  };
  testing::TempDbDir dir;
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  ::setenv("LUMADRIFT_TEST_MOCK_KEYRING", "1", 1);
  // Built after the variables above are set, so that the paths read from it lie in the temporary
  // folder and not in the user's own.
  shell::AppHandle app = shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr});
  const fs::path data = app.paths().app_data_dir();
  const fs::path cache = app.paths().app_cache_dir();
  // A file where the attachments folder belongs costs one warning, not the start.
  fs::create_directories(data);
  // The stream is a temporary, closed at the end of this statement, so the file is in place before
  // the setup runs.
  std::ofstream(data / "attachments") << "not a folder";

  run_setup(app);

  auto triggers = app.try_state<SyncTriggers>();
  auto elicitation = app.try_state<ElicitationBroker>();
  auto ask_user = app.try_state<AskUserBroker>();
  auto state = app.try_state<AppState>();
  // The checks below dereference these pointers, so a missing one ends the function here.
  if (!(triggers && elicitation && ask_user && state)) return "managed state missing\n";
  check(state->db && state->active_generations && state->mcp_manager && state->pending_oauth && state->bash_manager &&
            state->capabilities && state->sync_engine && state->approvals && state->session_grants,
        "an AppState member is missing");
  // Compares addresses: the manager must ask through the same broker that commands find in the
  // managed state, not through a second instance.
  check(state->mcp_manager->elicitation_prompter().get() == elicitation.get(),
        "the MCP manager's prompter is not the managed broker");
  check(state->mcp_manager->token_store() != nullptr, "no token store");
  check(*state->sync_engine->lock() == nullptr, "the sync-engine slot is not empty");
  check(fs::exists(data / "data.db"), "no database");
  check(fs::is_directory(cache / "sync-stage"), "no sync-stage folder");
  // The mask keeps the set-id and sticky bits as well, so a mode of 0755 or 01700 fails the
  // comparison with 0700.
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  check(mode(data) == fs::perms::owner_all, "data folder not 0700");
  check(mode(cache) == fs::perms::owner_all, "cache folder not 0700");
  const auto private_dirs = agent::path_policy::private_dirs();
  check(std::find(private_dirs.begin(), private_dirs.end(), data) != private_dirs.end(), "data folder not private");
  // Registered after the attachment folders have failed, so this also shows that the setup went on
  // past that warning.
  check(std::find(private_dirs.begin(), private_dirs.end(), cache / "tool-outputs") != private_dirs.end(),
        "tool outputs not private");
  // Compares the whole list, so an additional exception fails as well as a missing one.
  check(agent::path_policy::private_exceptions() == std::vector<fs::path>{data / "skills"}, "wrong exceptions");

  // The request alone must not run the exit steps. The logs accumulate, so this absence has to be
  // checked before the Exit event writes its record.
  run_event_handler()(app, shell::RunEvent{shell::RunEventKind::ExitRequested});
  check(read_logs(data / "logs").find("Application exiting") == std::string::npos, "exit steps at the request");
  run_event_handler()(app, shell::RunEvent{shell::RunEventKind::Exit});
  const std::string log = read_logs(data / "logs");
  check(log.find("Failed to initialize storage directories: ") != std::string::npos, "no storage warning");
  check(log.find("[storage] Initialized attachment directories") == std::string::npos, "storage reported ready");
  check(log.find("Application exiting, cleaning up bash sessions") != std::string::npos, "no exit record");
  return failures;
}

TEST(SetupHookDeathTest, HandsOverTheSharedObjectsWithAppStateLastAndRunsTheExitSteps) {
  // In this style GoogleTest runs the test binary afresh for the child, which therefore starts
  // without threads or a logger left by earlier tests.
  const test_support::ScopedDeathTestStyle style("threadsafe");
  // The child reports through its exit status, 0 only when no failure was collected, and its text
  // goes to stderr for the parent to show. Leaving by _exit skips static destructors while the
  // background tasks that the setup started may still be running.
  EXPECT_EXIT(
      {
        const std::string failures = start_and_stop();
        std::fputs(failures.c_str(), stderr);
        std::fflush(stderr);
        ::_exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumadrift::app
