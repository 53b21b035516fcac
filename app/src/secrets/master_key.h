#pragma once
// The process-wide master key that seals stored secrets (provider API keys, MCP tokens), and the
// in-memory store of API keys that cannot be sealed safely.
//
// The key lives in the keychain under "master_encryption_key" (Base64 of 32 bytes); it is minted on
// first run. A former key under "master_encryption_key_previous" is kept for one re-encryption pass
// at start-up. Without a usable keychain the process runs with a random key of its own
// (`keychain_available()` false) and provider writers keep API keys in memory only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/secrets/cipher.h"

namespace lumadrift::app::crypto {

inline constexpr std::string_view kMasterKeyAccount = "master_encryption_key";
inline constexpr std::string_view kPreviousKeyAccount = "master_encryption_key_previous";

// How long start-up waits for the keychain: a keyring that never answers (its unlock prompt gone
// unseen) must not keep the window from coming up.
inline constexpr std::chrono::milliseconds kKeychainWait{4000};

// Loads or mints the master key; never fails (trouble ends in the in-memory fallback and a warning).
// A keychain that has not answered within `wait` leaves the process on the in-memory key; when it
// answers later its key is taken from then on and `keychain_available()` turns true.
void init_encryption_key(std::chrono::milliseconds wait = kKeychainWait);
// Error "Encryption key not initialized. Call init_encryption_key first." before init.
Key get_encryption_key();
// Seal / open under the master key; opening retries once with the previous key when one is held.
std::string encrypt(std::string_view plaintext);
std::string decrypt(std::string_view sealed);

bool has_previous_key();
// Forgets the previous key in memory and in the keychain; never fails.
void clear_previous_key();

// Base64 of exactly 32 bytes. Errors: "Failed to decode encryption key: {}",
// "Invalid encryption key length".
Key decode_key(std::string_view text);

// Whether the master key came from the keychain; false until init_encryption_key has run.
bool keychain_available();

// The keychain as the window tells the user of it: its key is used ("available"), its answer is
// still out, for example behind the keyring's own unlock prompt, whether or not start-up went on
// without it ("waiting"; also before init_encryption_key has decided), or it cannot be used
// ("unavailable").
enum class KeychainState { Available, Waiting, Unavailable };
KeychainState keychain_state();
std::string_view keychain_state_name(KeychainState state);
// Called with the new state when start-up has decided and when a late answer is in, on the thread
// that decided. One listener; a later call replaces it.
void on_keychain_state_change(std::function<void(KeychainState)> listener);

void cache_api_key(std::string_view provider_id, std::string_view api_key);
std::optional<std::string> get_cached_api_key(std::string_view provider_id);
void remove_cached_api_key(std::string_view provider_id);

// Tests: forget the keys, the flag and the cached API keys.
void reset_for_testing();

}  // namespace lumadrift::app::crypto
