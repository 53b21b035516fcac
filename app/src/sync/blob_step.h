#pragma once
// The blob step of a pass and of a forced publish, run before the snapshot goes out.

#include <memory>

#include "app/src/state/app_state.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

// The first step of every pass and forced publish: sweeps stale temporaries, then uploads the
// attachment files of live rows and the user skill files that the blob folder lacks.
void upload_blobs_before_publish(const std::shared_ptr<SyncEngineSlot>& slot, const Database& db,
                                 const shell::AppHandle& app);

}  // namespace lumadrift::app
