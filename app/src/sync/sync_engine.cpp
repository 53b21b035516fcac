#include "app/src/sync/sync_engine.h"

#include <fmt/format.h>

namespace lumadrift::app {

std::string SnapshotSyncEngine::run_pass() {
  return describe_outcome(with_engine([](agent::sync::SyncEngine& e) { return e.sync_now_manual(); }));
}

std::string describe_outcome(const agent::sync::SyncOutcome& outcome) {
  std::string text = outcome.action;
  if (outcome.rows_merged > 0) text += fmt::format(" {} rows", outcome.rows_merged);
  if (outcome.republished) text += ", republished";
  return text;
}

bool force_publish_in_slot(runtime::MutexSlot<std::shared_ptr<SyncEngine>>& slot) {
  auto guard = slot.lock();
  auto* engine = dynamic_cast<SnapshotSyncEngine*>(guard->get());
  if (engine == nullptr) return false;
  engine->with_engine([](agent::sync::SyncEngine& e) { e.force_publish(); });
  return true;
}

}  // namespace lumadrift::app
