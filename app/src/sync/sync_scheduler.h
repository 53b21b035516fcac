#pragma once
// The background sync scheduler and the exit pass.
//
// The scheduler is one long-lived task that decides when background passes run: shortly after
// start-up, every 300 s, when the cloud snapshot changed (probed every 15 s), when the main window
// gains focus (a Pull pass, at least 15 s after the last pass ended) and 20 s after it lost focus (a
// Terminal pass: manual, bounded to 20 s). Before each pass it runs the engine ladder. Passes of
// commands and follow-up tasks run beside it, ordered only by the engine slot's lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/src/state/app_state.h"
#include "app/src/sync/sync_scheduler_clock.h"
#include "app/src/sync/sync_wiring.h"
#include "platform/runtime/channel.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

// What the window handler tells the scheduler about the main window.
enum class SyncTrigger { FocusGained, FocusLost };

// The kind of a scheduled pass, named "Pull" or "Terminal" in log lines.
enum class PassKind { Pull, Terminal };
const char* pass_kind_name(PassKind kind);

// The sending end of the scheduler's trigger channel; managed by the shell beside AppState.
class SyncTriggers {
 public:
  explicit SyncTriggers(runtime::Sender<SyncTrigger> sender) : sender_(std::move(sender)) {}
  // Queues without blocking; with the scheduler gone the trigger is dropped (debug line).
  void send(SyncTrigger trigger) const;

 private:
  runtime::Sender<SyncTrigger> sender_;
};

// The scheduler's clock settings, the program's own by default.
struct SchedulerTimings {
  std::chrono::milliseconds startup_delay{5'000};
  std::chrono::milliseconds periodic{300'000};
  std::chrono::milliseconds probe{15'000};
  std::chrono::milliseconds pull_spacing{15'000};
  std::chrono::milliseconds terminal_delay{20'000};
  std::chrono::milliseconds terminal_limit{20'000};
};

// The first tick of the grid `due`, `due` + `period`, ... that lies after `now` (`due` itself when it
// does): the periodic pass and the probe keep to their grid however long a pass takes.
std::chrono::steady_clock::time_point next_on_grid(std::chrono::steady_clock::time_point due,
                                                   std::chrono::steady_clock::duration period,
                                                   std::chrono::steady_clock::time_point now);

// What the scheduler remembers of the cloud snapshot file: its modification time and size.
struct ArtifactSignature {
  std::filesystem::file_time_type modified;
  uint64_t len = 0;
  bool operator==(const ArtifactSignature&) const = default;
};
// Of cloud_dir / "snapshot.db.enc" (links followed); nothing when it cannot be read.
std::optional<ArtifactSignature> artifact_signature(const std::filesystem::path& cloud_dir);

// Starts the scheduler task on the shared runtime and returns its trigger sender at once. The task
// ends when every sender is gone. Without a clock it keeps the steady clock's time.
std::shared_ptr<SyncTriggers> spawn_sync_scheduler(SyncWiring wiring, const shell::AppHandle& app,
                                                   std::shared_ptr<SyncEngineSlot> slot, Database db,
                                                   SchedulerTimings timings = {},
                                                   std::shared_ptr<SchedulerClock> clock = nullptr);

inline constexpr std::chrono::milliseconds kExitPassLimit{20'000};

// The last sync pass at program exit: a manual pass, run from a blocking worker, waited for at most
// `limit`; the calling thread (not a runtime worker) is blocked meanwhile. With no engine in the slot
// (or a broken slot) it does nothing and logs nothing. Every result is only logged: "Exit sync pass:
// {}", "Exit sync pass failed: {}", "Exit sync task failed: {}", "Exit sync pass exceeded {}".
void run_exit_pass(const std::shared_ptr<SyncEngineSlot>& slot, const Database& db, const shell::AppHandle& app,
                   std::chrono::milliseconds limit = kExitPassLimit);

}  // namespace lumadrift::app
