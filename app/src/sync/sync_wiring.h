#pragma once
// How this installation reaches its sync engine: the three sync paths (`SyncWiring`), the cloud
// folder lookup, the engine ladder that starts an engine when sync is set up and a key is at hand,
// installing and dropping an engine, and two small questions about the running one.
//
// The engine slot of AppState is filled only here (the ladder, or a command that obtained a key state
// itself through `install_engine`) and emptied by `drop_engine` and by the pass failure handling when
// the cloud artifact rejects the content key.
//
// Lock discipline: these operations hold the slot's lock only for a check, a swap or a copy. A broken
// (poisoned) slot is never repaired: the ladder treats it as empty, installing fails with
// "sync engine poisoned", dropping leaves it alone, blob access and the cloud folder answer nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/src/sync_crypto/sync_crypto.h"
#include "app/src/state/app_state.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

inline constexpr const char* kSyncEnginePoisoned = "sync engine poisoned";

// The sync paths of this installation; holds no engine and no cloud folder.
struct SyncWiring {
  std::filesystem::path data_dir;   // "sync-settings.json" and "sync-ck-chain.bin" live here
  std::filesystem::path db_path;    // data_dir / "data.db"
  std::filesystem::path stage_dir;  // the cache folder's "sync-stage"

  // The ladder: with sync enabled, the container present, the slot empty and the content key
  // found without a passphrase, creates and installs an engine. Emits "sync-locked" when a group
  // exists but needs the passphrase. Never fails; blocks (file reads, database open).
  void ensure_engine(const shell::AppHandle& app, const std::shared_ptr<SyncEngineSlot>& slot) const;

  // Creates an engine over `cloud_dir` with `crypto` and puts it into the slot, replacing (and
  // closing) any engine there. Throws the engine's creation error unchanged, or Error
  // "sync engine poisoned"; the slot then keeps what it had. Blocks.
  void install_engine(const std::shared_ptr<SyncEngineSlot>& slot, std::filesystem::path cloud_dir,
                      agent::sync_crypto::SyncCrypto crypto) const;

  // Empties the slot (closing its engine); a broken slot is left untouched. Never fails.
  void drop_engine(const std::shared_ptr<SyncEngineSlot>& slot) const;
};

// HOME / "Library" / "Mobile Documents" / "iCloud~app~lumadrift" while it is an existing folder
// (links followed); nothing otherwise, and nothing with HOME unset.
std::optional<std::filesystem::path> detect_icloud_container();

// Runs the ladder on a blocking worker and waits for it; an abnormal end is logged. Never fails.
void ensure_engine_off_worker(const SyncWiring& wiring, const shell::AppHandle& app,
                              const std::shared_ptr<SyncEngineSlot>& slot);

namespace sync {

// What blob work needs of the running engine.
struct BlobAccess {
  std::filesystem::path cloud_dir;
  agent::sync_crypto::Key content_key{};
};

// The running engine's cloud folder and content key; waits for the slot's lock. Nothing for a broken
// or empty slot or an engine without a key state.
std::optional<BlobAccess> blob_access(const std::shared_ptr<SyncEngineSlot>& slot);

// The running engine's whole key state and cloud folder, for callers that must judge a decryption
// failure (see sync_crypto_state::classify_decrypt_failure). Same answers as blob_access.
struct EngineKeyState {
  std::filesystem::path cloud_dir;
  agent::sync_crypto::SyncCrypto crypto;
};
std::optional<EngineKeyState> engine_key_state(const std::shared_ptr<SyncEngineSlot>& slot);

// Whether the cloud artifact shows that this key is no longer the group's (it carries another
// group's slot): only then does a blob or snapshot that does not open count against the key
// (needs-unlock) rather than as one damaged file.
bool cloud_rejects_key(const EngineKeyState& key_state);

}  // namespace sync

// The running engine's cloud folder; only tries the slot's lock, so nothing at once while another
// holder (an engine pass) keeps it. Nothing for a broken or empty slot.
std::optional<std::filesystem::path> engine_cloud_dir(const std::shared_ptr<SyncEngineSlot>& slot);

}  // namespace lumadrift::app
