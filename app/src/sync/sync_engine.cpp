#include "app/src/sync/sync_engine.h"

#include <exception>

#include <fmt/format.h>

namespace lumadrift::app {

std::string SnapshotSyncEngine::run_pass() {
  return describe_outcome(with_engine([](agent::sync::SyncEngine& e) { return e.sync_now_manual(); }));
}

SnapshotSyncEngine* as_snapshot_engine(const std::shared_ptr<SyncEngine>& engine) {
  return dynamic_cast<SnapshotSyncEngine*>(engine.get());
}

std::string describe_outcome(const agent::sync::SyncOutcome& outcome) {
  std::string text = outcome.action;
  if (outcome.rows_merged > 0) text += fmt::format(" {} rows", outcome.rows_merged);
  if (outcome.republished) text += ", republished";
  return text;
}

bool force_publish_in_slot(runtime::MutexSlot<std::shared_ptr<SyncEngine>>& slot) {
  // A failed publish is an ordinary error: it must not leave the slot marked broken, which the guard
  // does for an exception that passes it. The failure is carried past the guard and thrown after.
  std::exception_ptr failure;
  {
    auto guard = slot.lock();
    auto* engine = dynamic_cast<SnapshotSyncEngine*>(guard->get());
    if (engine == nullptr) return false;
    try {
      engine->with_engine([](agent::sync::SyncEngine& e) { e.force_publish(); });
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace lumadrift::app
