#pragma once
// One desktop sync pass, the unit of work of every sync caller (the scheduler, the manual sync and
// forced-publish commands, the passes that follow joining, unlocking or onboarding, the exit pass):
// blob upload, one engine pass on a blocking worker under the slot's lock, then the upkeep that
// depends on its outcome (key chain, recorded pass error, full-text index, skills, orphan blobs).
//
// Also here: the pass failure handling, the terminal publish, and the hooks through which skill
// reconciliation reaches the running engine's blobs.
//
// Every function here is plain blocking code meant to run inside a runtime task; none may be called
// while the caller holds the engine slot's lock.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "agent-core/src/sync/sync_engine.h"
#include "app/src/state/app_state.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

using agent::sync::SyncOutcome;

// An orphan clean-up starts at most once per this period in the process.
inline constexpr int64_t kBlobGcPeriodSeconds = 86'400;
// Orphan blobs younger than this are kept (another device may still be uploading their rows).
inline constexpr uint64_t kBlobGcMinAgeSeconds = 1'209'600;

// Runs one pass. Returns the engine's outcome; nothing when the slot held no engine, or when the
// cloud artifact rejected this device's content key (sync is then locked, see handle_pass_error).
// Throws the engine's error (or "sync engine poisoned") after handle_pass_error has recorded and
// reported it, or Error "sync task join failed: {}" (not recorded).
//
// `manual` runs the engine's manual pass (pending local changes are published without waiting for
// the publish interval). When `cancel` is cancelled while the engine works, the pass stops waiting
// and throws Error "sync pass abandoned": the engine call runs on to its end by itself and none of
// the after-pass steps run.
std::optional<SyncOutcome> run_sync_pass(const shell::AppHandle& app, const std::shared_ptr<SyncEngineSlot>& slot,
                                         const Database& db, bool manual,
                                         const runtime::CancellationToken* cancel = nullptr);

// The failure handling of a pass whose engine work failed. A content key rejected by the cloud
// artifact (an Auth failure that sync_crypto_state::classify_decrypt_failure confirms) locks sync:
// the engine leaves the slot, the needs-unlock latch is persisted and "sync-locked" is emitted; the
// answer is true. Any other failure is logged, recorded as the last pass error and reported with
// "sync-error" (its full text); the answer is false. Never throws.
bool handle_pass_error(const std::exception_ptr& error, const std::shared_ptr<SyncEngineSlot>& slot,
                       const shell::AppHandle& app);

// Publishes the local database once more through the installed engine (non-forced), on a blocking
// worker. A missing engine or a broken slot does nothing; a failure is only logged.
void terminal_publish(const std::shared_ptr<SyncEngineSlot>& slot);

// Installs the skill reconciliation's hooks over the engine slot (blob access and the needs-unlock
// latch). Called once at start-up; later calls replace the hooks.
void install_skill_sync_hooks();

// The process-wide state of the pass, in memory only. Exposed for tests.
namespace sync_pass_state {
// Set while synced skills still wait for their files: passes then reconcile skills without merged rows.
std::atomic<bool>& skills_pending_fetch();
// Start time (seconds since the epoch) of the last orphan clean-up that a pass claimed.
std::atomic<int64_t>& last_blob_gc();
}  // namespace sync_pass_state

}  // namespace lumadrift::app
