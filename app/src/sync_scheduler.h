#pragma once
// The sync scheduler's side that the wiring sees: its trigger channel, its start and the last pass
// at program exit.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/src/app_state.h"
#include "platform/runtime/channel.h"

namespace lumadrift::shell {
class AppHandle;
}
namespace lumadrift::sqlite {
class Pool;
}

namespace lumadrift::app {

// What wakes the scheduler. The window handler sends the two focus kinds: gaining focus asks for a
// pull, losing it arms the terminal pass that runs when focus stays away.
enum class SyncTrigger { WindowFocused, WindowBlurred };

// The sending end of the scheduler's trigger channel; managed by the shell beside AppState.
class SyncTriggers {
 public:
  explicit SyncTriggers(runtime::Sender<SyncTrigger> sender) : sender_(std::move(sender)) {}
  // Queues without blocking; with the scheduler gone the trigger is dropped (debug record).
  void send(SyncTrigger trigger) const;

 private:
  mutable runtime::Sender<SyncTrigger> sender_;
};

// The scheduler's paths: the data folder, the database path and the staging folder for snapshots.
struct SyncWiring {
  std::filesystem::path data_dir;
  std::string db_path;
  std::filesystem::path stage_dir;
};

// Starts the scheduler task on the shared runtime and returns its trigger sender.
std::shared_ptr<SyncTriggers> spawn_sync_scheduler(SyncWiring wiring, const shell::AppHandle& app,
                                                   std::shared_ptr<SyncEngineSlot> slot, Database db);

inline constexpr std::chrono::seconds kExitPassLimit{20};

// The last sync pass at program exit. Blocks the caller while the pass runs on a blocking worker, at
// most `limit`; with no engine in the slot (or a broken slot) it does nothing and logs nothing.
// Every outcome is only logged: "Exit sync pass: {}", "Exit sync pass failed: {}", "Exit sync task
// failed: {}", "Exit sync pass exceeded {}".
void run_exit_pass(const std::shared_ptr<SyncEngineSlot>& slot, const std::shared_ptr<sqlite::Pool>& main_pool,
                   const std::shared_ptr<sqlite::Pool>& local_pool, const shell::AppHandle* app,
                   std::chrono::milliseconds limit = kExitPassLimit);

}  // namespace lumadrift::app
