#pragma once
// The forced publish: the local database goes to the cloud folder as the current snapshot even when
// nothing changed since the last publish, after the pending blobs were uploaded.

#include <memory>

#include "app/src/state/app_state.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

// Uploads blobs (failures only logged), then publishes through the installed engine on a blocking
// worker under the slot's lock; an empty slot publishes nothing and succeeds. A failed publish goes
// through the pass failure handling (recorded, or sync locked for a rejected key) and is thrown;
// a broken slot throws Error "sync engine poisoned" the same way; a worker that cannot be joined
// throws "sync task join failed: {}" without that handling. After a real publish the engine's key
// state is written to the key chain again (a failure there is ignored).
void run_forced_publish(const shell::AppHandle& app, const std::shared_ptr<SyncEngineSlot>& slot, const Database& db);

}  // namespace lumadrift::app
