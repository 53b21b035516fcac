#include "app/src/sync/forced_publish.h"

#include <exception>

#include "app/src/sync/blob_step.h"
#include "app/src/sync/blob_sync/blob_upload.h"
#include "app/src/sync/sync_crypto_state/key_state.h"
#include "app/src/sync/sync_engine.h"
#include "app/src/sync/sync_pass.h"
#include "app/src/sync/sync_wiring.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::sync";
}  // namespace

namespace {

// What the worker hands back: whether it published, or the failure. The worker never throws, so a
// failure of join() itself is the runtime's, not the publish's.
struct PublishResult {
  bool published = false;
  std::exception_ptr error;
};

PublishResult publish_on_worker(const std::shared_ptr<SyncEngineSlot>& slot) {
  PublishResult result;
  try {
    result.published = force_publish_in_slot(*slot);
  } catch (const runtime::PoisonedError&) {
    result.error = std::make_exception_ptr(Error(kSyncEnginePoisoned));
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

}  // namespace

void run_forced_publish(const shell::AppHandle& app, const std::shared_ptr<SyncEngineSlot>& slot, const Database& db) {
  try {
    upload_blobs_before_publish(slot, db, app);
  } catch (const std::exception& e) {
    LD_LOG_WARN("☁️ [sync] Blob upload before the forced publish failed: {}", e.what());
  }

  PublishResult result;
  try {
    result = runtime::spawn_blocking([slot] { return publish_on_worker(slot); }).join();
  } catch (const std::exception& e) {
    throw Error::format("sync task join failed: {}", e.what());
  }
  if (result.error) {
    handle_pass_error(result.error, slot, app);
    std::rethrow_exception(result.error);
  }

  // Nothing was published over an empty slot: saying so in the log would claim a publish that did
  // not happen.
  if (!result.published) return;
  if (auto key = sync::engine_key_state(slot)) {
    try {
      sync_crypto_state::persist_chain(app.paths().app_data_dir(), key->crypto);
    } catch (const std::exception&) {
      // The chain is written again after the next pass with an outcome.
    }
  }
  LD_LOG_INFO("☁️ [sync] Sync force-published the local state");
}

}  // namespace lumadrift::app
