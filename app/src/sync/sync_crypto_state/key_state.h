#pragma once
// The desktop side of sync key custody: the chain file "sync-ck-chain.bin" (the key state with its
// content key sealed under the master key, 0600, replaced by rename), group creation, finding the
// key at engine start, unlocking with the passphrase (five failures in 600 s lock further attempts
// until the window ends), the needs-unlock latch, the last pass error and switching sync off.
//
// All operations block on file I/O and, for group creation and unlocking, on one Argon2id run.
// A SyncCryptoError stays a SyncCryptoError when thrown from here (with context added), so callers
// can tell a wrong passphrase from damaged data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent-core/src/sync_crypto/sync_crypto.h"
#include "app/src/sync/sync_crypto_state/sync_settings.h"
#include "platform/base/error.h"

namespace lumadrift::app::sync_crypto_state {

using agent::sync_crypto::SyncCrypto;

inline constexpr const char* kChainFile = "sync-ck-chain.bin";
inline constexpr const char* kArtifactFile = "snapshot.db.enc";
inline constexpr const char* kBlobsDir = "blobs";
inline constexpr int64_t kUnlockWindowSeconds = 600;
inline constexpr uint32_t kUnlockMaxAttempts = 5;
inline constexpr size_t kMaxPassErrorChars = 300;

// Errors: "write {chain path}". Without a master key the chain file is removed and the call succeeds:
// the key then lives only in this process's memory.
void persist_chain(const std::filesystem::path& data_dir, const SyncCrypto& state);
// Trims the passphrase, creates a new group key state and persists it. Settings are not touched.
SyncCrypto bootstrap_group(const std::filesystem::path& data_dir, std::string_view passphrase);

struct Ready {
  SyncCrypto state;
};
struct NeedsPassphrase {};
struct NoGroup {};
using ContentKeyResolution = std::variant<Ready, NeedsPassphrase, NoGroup>;
// Never fails.
ContentKeyResolution resolve_content_key(const std::filesystem::path& data_dir, const std::filesystem::path& cloud_dir,
                                         const SyncSettings& settings);
// Adopts the slot and group flag of the cloud artifact's header; a missing or unreadable header
// leaves the state as it is.
void adopt_remote_slot(SyncCrypto& state, const std::filesystem::path& cloud_dir);

// Seconds to wait before another unlock attempt; nullopt when one may be made now.
std::optional<int64_t> unlock_retry_after(const std::filesystem::path& data_dir);
// Errors: "Too many wrong passphrase attempts — try again in {} seconds"; the header's
// SyncCryptoError under "read the cloud artifact header" (not counted); WrongPassphrase or
// Corrupt("artifact carries no slot") (counted); persist and save errors.
SyncCrypto unlock_with_passphrase(const std::filesystem::path& data_dir, const std::filesystem::path& cloud_dir,
                                  std::string_view passphrase);

// Removes the chain file, then sets the latch; failures are logged only.
void enter_needs_unlock(const std::filesystem::path& data_dir);
void record_pass_error(const std::filesystem::path& data_dir, std::string_view message);
void clear_pass_error(const std::filesystem::path& data_dir);

// Clears "enabled"; with `delete_cloud_data` and a known cloud folder also removes the cloud
// snapshot, the blob store and the chain file and resets every setting. The user-facing message.
std::string disable_sync(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& cloud_dir,
                         bool delete_cloud_data);

// What a failure to decrypt the group's data (a blob or the snapshot) means for this device.
enum class DecryptFailure {
  DamagedData,  // the file is damaged or foreign: skip it, keep the key
  KeyRejected,  // this device's key is not the group's any more: enter_needs_unlock
};
// Only an Auth failure while the cloud artifact carries a slot other than this state's own counts
// as a rejected key; everything else (unreadable header, same slot, structural errors) is damage.
DecryptFailure classify_decrypt_failure(const Error& error, const SyncCrypto& state,
                                        const std::filesystem::path& cloud_dir);

}  // namespace lumadrift::app::sync_crypto_state
