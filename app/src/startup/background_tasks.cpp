/*
 * Launches detached jobs and returns without waiting: the two one-pass sweeps get plain threads,
 * the rest run as tasks on the shared runtime. Because the starter returns while its job still
 * works, the lambdas own what they use through move captures. The two repeating tasks wait on a
 * token that nothing here cancels.
 */
#include "app/src/startup/background_tasks.h"

#include <thread>

#include "agent-core/src/files/file_history.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/commands/logs.h"
#include "app/src/storage/attachment_gc.h"
#include "app/src/storage/tool_outputs.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timers.h"

namespace lumadrift::app {

void start_tool_output_sweep(std::filesystem::path root) {
  std::thread([root = std::move(root)] {
    // The clock is read once, so the whole pass measures age from the same moment; 604'800 s is 7
    // days.
    const size_t removed = tool_outputs::sweep(root, kToolOutputMaxAge, std::chrono::system_clock::now());
    if (removed > 0) LD_LOG_INFO("🧹 [tool_outputs] Swept {} expired file(s)", removed);
  }).detach();
}

void start_file_history_sweep(std::filesystem::path root) {
  std::thread([root = std::move(root)] {
    const size_t removed = agent::file_history::sweep(root, kFileHistoryMaxAge, std::chrono::system_clock::now());
    if (removed > 0) LD_LOG_INFO("🧹 [file_history] Expired {} turn backup(s)", removed);
  }).detach();
}

void spawn_attachment_gc(Database db, std::filesystem::path attachments_dir) {
  runtime::spawn([db = std::move(db), dir = std::move(attachments_dir)] { attachment_gc::run(db, dir); }).detach();
}

void spawn_log_retention_task(AppDirs dirs, Database db) {
  runtime::spawn([dirs = std::move(dirs), db = std::move(db)] {
    const runtime::CancellationToken never;
    for (;;) {
      // Sleeping at the top makes the continue below wait a full period too, where a missing data
      // folder would otherwise turn the loop into a busy spin.
      runtime::sleep(kLogRetentionPeriod, never);
      std::filesystem::path logs;
      try {
        logs = dirs.data_dir() / "logs";
      } catch (...) {
        continue;  // no data folder this round
      }
      commands::run_log_retention_sweep(db, logs, false);
    }
  }).detach();
}

void spawn_idle_session_sweep(std::shared_ptr<agent::BashSessionManager> manager) {
  runtime::spawn([manager = std::move(manager)] {
    const runtime::CancellationToken never;
    runtime::Interval interval(kIdleSweepPeriod);
    while (interval.tick(never)) {
      // Ticks are 300 s apart, so a session idle for 899 s at one tick stays until the next, at
      // about 1199 s.
      manager->sweep_idle(kIdleSessionLimit, [](std::string_view, const std::string& conversation_id) {
        LD_LOG_INFO("🖥️ [bash] Swept idle session for conversation {}", conversation_id);
      });
    }
  }).detach();
}

}  // namespace lumadrift::app
