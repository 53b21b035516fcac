#pragma once
// The sync engine: exists only while sync is set up, in the state's sync-engine slot.
//
// `SyncEngine` is what the slot holds and what the exit pass drives; `SnapshotSyncEngine` is the real
// one, the snapshot engine of the agent library behind a lock of its own, so that its single
// database connection is never used by two threads even when a caller copies the engine out of the
// slot before running it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent-core/src/sync/sync_engine.h"
#include "platform/runtime/mutex_slot.h"

namespace lumadrift::app {

class SyncEngine {
 public:
  virtual ~SyncEngine() = default;
  // One sync pass over the shared folder; a one-line summary of what it did. Throws Error.
  virtual std::string run_pass() = 0;
};

class SnapshotSyncEngine final : public SyncEngine {
 public:
  explicit SnapshotSyncEngine(std::unique_ptr<agent::sync::SyncEngine> engine)
      : cloud_dir_(engine->cloud_dir()), crypto_(engine->crypto()), engine_(std::move(engine)) {}

  // A manual pass (pending local changes are published without waiting for the flush interval).
  std::string run_pass() override;

  // Runs `body(agent::sync::SyncEngine&)` under the engine's lock and returns its result.
  template <typename F>
  auto with_engine(F&& body) {
    std::lock_guard lock(mutex_);
    return body(*engine_);
  }

  // Fixed when the engine was created, so they are read without the engine's lock.
  const std::filesystem::path& cloud_dir() const { return cloud_dir_; }
  const std::optional<agent::sync_crypto::SyncCrypto>& crypto() const { return crypto_; }

 private:
  const std::filesystem::path cloud_dir_;
  const std::optional<agent::sync_crypto::SyncCrypto> crypto_;
  std::mutex mutex_;
  std::unique_ptr<agent::sync::SyncEngine> engine_;
};

// The snapshot engine behind a slot's value; null for an empty slot or another kind of engine.
SnapshotSyncEngine* as_snapshot_engine(const std::shared_ptr<SyncEngine>& engine);

// "merged 3 rows, republished", "up-to-date".
std::string describe_outcome(const agent::sync::SyncOutcome& outcome);

// Publishes the local snapshot even when nothing changed, when the slot holds a snapshot engine.
// Returns false when there was no engine to publish with, so that a caller reports success only for
// a publish that happened. Throws the publish error, or PoisonedError for a broken slot.
bool force_publish_in_slot(runtime::MutexSlot<std::shared_ptr<SyncEngine>>& slot);

}  // namespace lumadrift::app
