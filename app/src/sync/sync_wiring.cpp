/*
 * Starts, replaces, drops and queries the sync engine held in a shared, lockable slot.
 * ensure_engine checks the settings, the container folder, the slot and then the content key, and
 * hands a ready key state to install_engine, which fills the slot. The queries at the end return
 * copies, so a result outlives a later swap or drop.
 */
#include "app/src/sync/sync_wiring.h"

#include <cstdlib>
#include <system_error>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "agent-core/src/sync/sync_engine.h"
#include "app/src/sync/sync_crypto_state/key_state.h"
#include "app/src/sync/sync_crypto_state/sync_settings.h"
#include "app/src/sync/sync_engine.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::sync";
}  // namespace

namespace fs = std::filesystem;
namespace state = sync_crypto_state;

std::optional<fs::path> detect_icloud_container() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  const fs::path container = fs::path(home) / "Library" / "Mobile Documents" / "iCloud~app~lumadrift";
  std::error_code ec;
  // With an error code passed in, a missing or unreadable path gives false here instead of an
  // exception.
  if (fs::is_directory(container, ec)) return container;
  return std::nullopt;
}

void SyncWiring::ensure_engine(const shell::AppHandle& app, const std::shared_ptr<SyncEngineSlot>& slot) const {
  const state::SyncSettings settings = state::load_settings(data_dir);
  if (!settings.enabled) return;
  const auto container = detect_icloud_container();
  if (!container) {
    LD_LOG_INFO("Snapshot sync waiting for the iCloud container");
    return;
  }
  try {
    // Held for this check alone, so the key lookup below keeps no other user of the slot waiting.
    // Once an engine runs, further calls end here.
    auto guard = slot->lock();
    if (*guard) return;
  } catch (const runtime::PoisonedError&) {
    // Counted as empty: the install below then fails with the poisoned text.
  }
  auto resolution = state::resolve_content_key(data_dir, *container, settings);
  if (std::holds_alternative<state::NeedsPassphrase>(resolution)) {
    // Nothing is remembered between calls: two calls in this state emit two events.
    app.emit("sync-locked", nullptr);
    return;
  }
  if (std::holds_alternative<state::NoGroup>(resolution)) return;
  try {
    // A failed creation or a poisoned slot throws from here and ends as a log line; a slot still
    // empty lets the next call try again.
    install_engine(slot, *container, std::move(std::get<state::Ready>(resolution).state));
    LD_LOG_INFO("Snapshot sync enabled ({})", "iCloud container");
  } catch (const std::exception& e) {
    LD_LOG_WARN("Snapshot sync disabled: {}", e.what());
  }
}

void SyncWiring::install_engine(const std::shared_ptr<SyncEngineSlot>& slot, fs::path cloud_dir,
                                agent::sync_crypto::SyncCrypto crypto) const {
  // Built before the lock is taken, so a slow database open blocks nobody and a throw leaves the
  // slot untouched.
  std::shared_ptr<SyncEngine> engine = std::make_shared<SnapshotSyncEngine>(
      agent::sync::SyncEngine::create(db_path, std::move(cloud_dir), stage_dir, std::move(crypto)));
  std::shared_ptr<SyncEngine> replaced;
  try {
    auto guard = slot->lock();
    replaced = std::exchange(*guard, std::move(engine));
  } catch (const runtime::PoisonedError&) {
    throw Error(kSyncEnginePoisoned);
  }
  // The engine that was there closes its connection here, after the lock is released.
}

void SyncWiring::drop_engine(const std::shared_ptr<SyncEngineSlot>& slot) const {
  // Declared outside the try block to outlive the guard: if this is the last reference, the engine
  // is destroyed with the slot unlocked.
  std::shared_ptr<SyncEngine> dropped;
  try {
    auto guard = slot->lock();
    dropped = std::move(*guard);
    guard->reset();
  } catch (const runtime::PoisonedError&) {
  }
}

void ensure_engine_off_worker(const SyncWiring& wiring, const shell::AppHandle& app,
                              const std::shared_ptr<SyncEngineSlot>& slot) {
  try {
    // The job works on copies of its arguments. ensure_engine has no catch around its settings and
    // key lookups, so the catch below covers those too.
    runtime::spawn_blocking([wiring, app, slot] { wiring.ensure_engine(app, slot); }).join();
  } catch (const std::exception& e) {
    LD_LOG_WARN("Sync engine ladder failed: {}", e.what());
  }
}

namespace sync {

std::optional<EngineKeyState> engine_key_state(const std::shared_ptr<SyncEngineSlot>& slot) {
  try {
    auto guard = slot->lock();
    const SnapshotSyncEngine* engine = as_snapshot_engine(*guard);
    // An engine may have no key state, so this check must precede the dereference below.
    if (engine == nullptr || !engine->crypto()) return std::nullopt;
    return EngineKeyState{engine->cloud_dir(), *engine->crypto()};
  } catch (const runtime::PoisonedError&) {
    return std::nullopt;
  }
}

std::optional<BlobAccess> blob_access(const std::shared_ptr<SyncEngineSlot>& slot) {
  auto key_state = engine_key_state(slot);
  if (!key_state) return std::nullopt;
  return BlobAccess{std::move(key_state->cloud_dir), key_state->crypto.content_key()};
}

}  // namespace sync

std::optional<fs::path> engine_cloud_dir(const std::shared_ptr<SyncEngineSlot>& slot) {
  try {
    // An empty result means the lock is taken, so callers cannot tell a busy slot from one without
    // an engine.
    auto guard = slot->try_lock();
    if (!guard) return std::nullopt;
    const SnapshotSyncEngine* engine = as_snapshot_engine(**guard);
    if (engine == nullptr) return std::nullopt;
    return engine->cloud_dir();
  } catch (const runtime::PoisonedError&) {
    return std::nullopt;
  }
}

}  // namespace lumadrift::app
