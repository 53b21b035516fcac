#pragma once
// The housekeeping the setup hook starts and never waits for: two one-pass sweep threads, the
// attachment garbage collection, the log retention every 60 s and the idle shell-session sweep
// every 300 s. None reports to the page; each only logs.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/src/db/database.h"
#include "app/src/storage/storage.h"

namespace lumadrift::agent {
class BashSessionManager;
}

namespace lumadrift::app {

inline constexpr std::chrono::seconds kToolOutputMaxAge{604'800};
inline constexpr std::chrono::seconds kFileHistoryMaxAge{2'592'000};
inline constexpr std::chrono::seconds kLogRetentionPeriod{60};
inline constexpr std::chrono::seconds kIdleSweepPeriod{300};
inline constexpr std::chrono::seconds kIdleSessionLimit{900};

// One pass over the tool-output folder on a thread of its own ("Swept {} expired file(s)").
void start_tool_output_sweep(std::filesystem::path root);
// One pass over the data folder's "file-history" on a thread of its own ("Expired {} turn backup(s)").
void start_file_history_sweep(std::filesystem::path root);
// Both garbage-collection passes, once, on the shared runtime.
void spawn_attachment_gc(Database db, std::filesystem::path attachments_dir);
// A retention round 60 s after start and 60 s after the end of each round, for the life of the process.
void spawn_log_retention_task(AppDirs dirs, Database db);
// Ends shell sessions idle for more than 900 s; first tick at once, then every 300 s.
void spawn_idle_session_sweep(std::shared_ptr<agent::BashSessionManager> manager);

}  // namespace lumadrift::app
