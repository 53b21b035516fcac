/*
 * Two independent parts share this code: a channel that carries triggers to a detached task, and a
 * final engine pass with a time limit. The task's loop lasts until `recv` returns nothing. The
 * exit pass does not go through the channel; it takes the engine straight from the slot.
 */
#include "app/src/sync_scheduler.h"

#include "app/src/sync/sync_engine.h"
#include "platform/log/logger.h"
#include "platform/runtime/task_pool.h"
#include "platform/shell/app_handle.h"

namespace lumadrift::app {

namespace {
// "20s", or "50ms" for a limit that is not whole seconds.
std::string format_limit(std::chrono::milliseconds limit) {
  // 20000 ms gives "20s", while 1500 ms gives "1500ms", so no fraction is rounded away.
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}
}  // namespace

void SyncTriggers::send(SyncTrigger trigger) const {
  if (!sender_.send(trigger)) LD_LOG_DEBUG("Sync scheduler is gone; trigger dropped");
}

std::shared_ptr<SyncTriggers> spawn_sync_scheduler(SyncWiring wiring, const shell::AppHandle& app,
                                                   std::shared_ptr<SyncEngineSlot> slot, Database db) {
  auto [sender, receiver] = runtime::unbounded<SyncTrigger>();
  runtime::spawn([receiver = std::move(receiver), wiring = std::move(wiring), app, slot = std::move(slot),
                  db = std::move(db)]() mutable {
    // Passes run only while an engine is installed; until sync is set up the triggers are drained.
    while (auto trigger = receiver.recv()) {
    }
  }).detach();
  return std::make_shared<SyncTriggers>(std::move(sender));
}

void run_exit_pass(const std::shared_ptr<SyncEngineSlot>& slot, const std::shared_ptr<sqlite::Pool>&,
                   const std::shared_ptr<sqlite::Pool>&, const shell::AppHandle*, std::chrono::milliseconds limit) {
  std::shared_ptr<SyncEngine> engine;
  try {
    // The guard is a temporary that ends with this statement, so the slot is not held locked
    // during the pass; the copied pointer keeps the engine alive.
    engine = *slot->lock();
  } catch (const runtime::PoisonedError&) {
    return;
  }
  if (!engine) return;

  // The closure holds its own reference, because the pass may still be running after the limit has
  // passed and this function has returned.
  auto task = runtime::spawn_blocking([engine] { return engine->run_pass(); });
  std::optional<std::string> summary;
  try {
    summary = task.join_for(limit);
  } catch (const Error& e) {
    LD_LOG_WARN("Exit sync pass failed: {}", e.chain());
    return;
  } catch (const std::exception& e) {
    LD_LOG_WARN("Exit sync task failed: {}", e.what());
    return;
  }
  if (!summary) {
    LD_LOG_WARN("Exit sync pass exceeded {}", format_limit(limit));
    return;
  }
  LD_LOG_INFO("Exit sync pass: {}", *summary);
}

}  // namespace lumadrift::app
