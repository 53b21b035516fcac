/*
 * Chooses the process's master key at start-up and seals and opens text with it.
 * init_encryption_key asks the keychain on a detached thread and waits a limited time; on failure
 * or timeout it installs a random in-memory key, and an answer after a timeout is taken over by
 * take_late_answer. Both sides meet in one KeychainLook under its mutex, while the chosen keys
 * live in two locked cells that encrypt and decrypt read. Two atomics hold the keychain's state,
 * which is announced to a single listener.
 */
#include "app/src/secrets/master_key.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/src/secrets/keychain.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"
#include "platform/runtime/rw_lock.h"

namespace lumadrift::app::crypto {
namespace {

// Empty until a start has picked a key; get_encryption_key turns that emptiness into an error.
runtime::RwLock<std::optional<Key>>& encryption_key_cache() {
  static runtime::RwLock<std::optional<Key>> cell;
  return cell;
}

runtime::RwLock<std::optional<Key>>& previous_key_cache() {
  static runtime::RwLock<std::optional<Key>> cell;
  return cell;
}

// -1 unset (reads as false), 0 false, 1 true; the first setting stands.
std::atomic<int> g_keychain_available{-1};

// Start-up went on without the keychain and its answer is still out.
std::atomic<bool> g_keychain_waiting{false};

std::mutex g_listener_mutex;
std::function<void(KeychainState)>& state_listener() {
  static auto* listener = new std::function<void(KeychainState)>;
  return *listener;
}

void announce_state() {
  std::function<void(KeychainState)> listener;
  {
    // The listener is copied out and called without this mutex, so it may itself call
    // on_keychain_state_change without a deadlock.
    std::lock_guard lock(g_listener_mutex);
    listener = state_listener();
  }
  if (listener) listener(keychain_state());
}

void set_keychain_available(bool value) {
  // The exchange succeeds only while the flag is still -1; a later call changes nothing.
  int expected = -1;
  g_keychain_available.compare_exchange_strong(expected, value ? 1 : 0);
}

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using KeyMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

runtime::RwLock<KeyMap>& ephemeral_api_keys() {
  static runtime::RwLock<KeyMap> cache;
  return cache;
}

struct StoredKeys {
  Key current;
  std::optional<Key> previous;
};

// The keychain's keys, the current one minted and stored on the first run. Blocks on the keychain.
StoredKeys load_stored_keys() {
  StoredKeys keys;
  if (std::optional<std::string> stored = keychain::get_secret(kMasterKeyAccount)) {
    // A stored text that does not decode throws here and is not replaced by a new key. Minting
    // happens only when there is no entry at all.
    keys.current = decode_key(*stored);
  } else {
    keys.current = generate_master_key();
    // Stored before it is returned: if the store fails, the exception discards the new key, and
    // the start falls back to an in-memory one.
    keychain::set_secret(kMasterKeyAccount, base64_encode(std::span<const uint8_t>(keys.current)));
    LD_LOG_INFO("🔐 [crypto] Minted new master encryption key");
  }
  if (std::optional<std::string> previous = keychain::get_secret(kPreviousKeyAccount))
    keys.previous = decode_key(*previous);
  return keys;
}

// The previous key is overwritten even when there is none, so one from an earlier start does not
// linger.
void use_keys(const StoredKeys& keys) {
  *encryption_key_cache().write() = keys.current;
  *previous_key_cache().write() = keys.previous;
}

void use_ephemeral_key() {
  *encryption_key_cache().write() = generate_master_key();
  *previous_key_cache().write() = std::nullopt;
}

// Advanced by every start of init_encryption_key and by the tests' reset: an answer that comes
// after another start began is not used.
std::atomic<uint64_t> g_key_start{0};

// One look into the keychain, shared by the start that waits for it and the thread that asks.
struct KeychainLook {
  // Set before the thread starts and not changed after; the remaining fields are guarded by the
  // mutex.
  uint64_t start = 0;
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool given_up = false;  // the start went on with the in-memory key
  std::optional<StoredKeys> keys;
  std::string error;
};

// The keychain answered after the start had given up waiting: its key is used from now on. What
// was sealed meanwhile stays readable under the in-memory key, kept as the previous one.
void take_late_answer(const KeychainLook& look) {
  // If start 1 timed out and start 2 has begun, the counter is 2 and the answer to start 1 is
  // dropped.
  if (look.start != g_key_start.load()) return;
  if (!look.keys) {
    LD_LOG_WARN("⚠️ [crypto] The keychain answered late and failed: {}", look.error);
    // The availability flag is already 0 from the timeout, so clearing this one turns the state
    // from waiting to unavailable.
    g_keychain_waiting.store(false);
    announce_state();
    return;
  }
  // Copied before use_keys overwrites the cell. The read lock ends with this statement, which lets
  // use_keys take the write lock.
  const std::optional<Key> in_memory = *encryption_key_cache().read();
  StoredKeys keys = *look.keys;
  if (!keys.previous) keys.previous = in_memory;
  use_keys(keys);
  // A plain store, because set_keychain_available would leave the 0 written at the timeout in
  // place.
  g_keychain_available.store(1);
  g_keychain_waiting.store(false);
  LD_LOG_INFO("🔐 [crypto] The keychain answered late; its master key is used from now on");
  announce_state();
}

}  // namespace

Key decode_key(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) throw Error::format("Failed to decode encryption key: {}", describe_base64_error(text));
  // Base64 text can be valid and still have the wrong size; the check comes before the copy into
  // the fixed-size key.
  if (bytes->size() != 32) throw Error("Invalid encryption key length");
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

void init_encryption_key(std::chrono::milliseconds wait) {
  auto look = std::make_shared<KeychainLook>();
  look->start = ++g_key_start;
  // The thread is detached because a blocked keychain call may outlast this function. Its shared
  // pointer keeps the look alive after the start has returned.
  std::thread([look] {
    std::optional<StoredKeys> keys;
    std::string error;
    try {
      keys = load_stored_keys();
    } catch (const std::exception& e) {
      // An exception leaving a thread function would end the process, so the failure is passed on
      // as text with the keys left empty.
      error = e.what();
    }
    // The mutex makes the outcome one or the other: either the start sees done and uses the
    // answer, or this thread sees given_up and applies it itself.
    std::lock_guard lock(look->mutex);
    look->done = true;
    look->keys = keys;
    look->error = std::move(error);
    if (look->given_up) take_late_answer(*look);
    look->answered.notify_all();
  }).detach();

  std::unique_lock lock(look->mutex);
  // The predicate covers spurious wake-ups and an answer that came before the wait began; false
  // means the time ran out with done still unset.
  if (!look->answered.wait_for(lock, wait, [&] { return look->done; })) {
    // The look's mutex stays locked until the return below. A late answer therefore has to wait
    // until the in-memory key is installed, and cannot be overwritten by it.
    look->given_up = true;
    // Set before the availability flag drops to 0, so that keychain_state does not report
    // unavailable between the two stores.
    g_keychain_waiting.store(true);
    LD_LOG_WARN("⚠️ [crypto] The keychain has not answered within {} ms; API keys are kept in memory until it does",
                wait.count());
    use_ephemeral_key();
    set_keychain_available(false);
    announce_state();
    return;
  }
  if (look->keys) {
    use_keys(*look->keys);
    set_keychain_available(true);
    announce_state();
    return;
  }
  LD_LOG_WARN("⚠️ [crypto] Keychain unavailable, API keys will not be persisted securely: {}", look->error);
  use_ephemeral_key();
  set_keychain_available(false);
  announce_state();
}

Key get_encryption_key() {
  auto key = encryption_key_cache().read();
  if (!*key) throw Error("Encryption key not initialized. Call init_encryption_key first.");
  return **key;
}

std::string encrypt(std::string_view plaintext) { return encrypt(get_encryption_key(), plaintext); }

std::string decrypt(std::string_view sealed) {
  Key key = get_encryption_key();
  try {
    return decrypt(key, sealed);
  } catch (const Error&) {
    std::optional<Key> previous = *previous_key_cache().read();
    if (previous) {
      try {
        return decrypt(*previous, sealed);
      } catch (const Error&) {
        // The current key's error is the one reported.
      }
    }
    // The inner exception is finished by now, so this rethrows the one from the current key.
    throw;
  }
}

bool has_previous_key() { return previous_key_cache().read()->has_value(); }

// Memory is cleared first, so decrypt stops trying the key even if the keychain cannot be reached.
void clear_previous_key() {
  *previous_key_cache().write() = std::nullopt;
  try {
    keychain::delete_secret(kPreviousKeyAccount);
  } catch (const std::exception&) {
    // Nothing depends on it: the key is no longer used either way.
  }
}

bool keychain_available() { return g_keychain_available.load() == 1; }

KeychainState keychain_state() {
  // Flag 1 gives available, -1 gives waiting, and 0 gives waiting or unavailable depending on
  // whether an answer is still out.
  const int available = g_keychain_available.load();
  if (available == 1) return KeychainState::Available;
  // Not decided yet: start-up is still asking it.
  if (available == -1 || g_keychain_waiting.load()) return KeychainState::Waiting;
  return KeychainState::Unavailable;
}

std::string_view keychain_state_name(KeychainState state) {
  switch (state) {
    case KeychainState::Available: return "available";
    case KeychainState::Waiting: return "waiting";
    case KeychainState::Unavailable: return "unavailable";
  }
  return "unavailable";
}

// The listener is not called with the present state on registration; a caller that registers late
// reads keychain_state itself.
void on_keychain_state_change(std::function<void(KeychainState)> listener) {
  std::lock_guard lock(g_listener_mutex);
  state_listener() = std::move(listener);
}

// A second key for the same provider replaces the first. The log line carries the provider id, not
// the key.
void cache_api_key(std::string_view provider_id, std::string_view api_key) {
  ephemeral_api_keys().write()->insert_or_assign(std::string(provider_id), std::string(api_key));
  LD_LOG_INFO("🔐 [crypto] Cached API key in memory for provider: {}", provider_id);
}

std::optional<std::string> get_cached_api_key(std::string_view provider_id) {
  auto cache = ephemeral_api_keys().read();
  if (auto it = cache->find(provider_id); it != cache->end()) return it->second;
  return std::nullopt;
}

void remove_cached_api_key(std::string_view provider_id) {
  auto cache = ephemeral_api_keys().write();
  if (auto it = cache->find(provider_id); it != cache->end()) cache->erase(it);
}

void reset_for_testing() {
  // Makes the answer of any look still running outdated, so take_late_answer ignores it. The
  // listener is left registered.
  ++g_key_start;
  *encryption_key_cache().write() = std::nullopt;
  *previous_key_cache().write() = std::nullopt;
  g_keychain_available.store(-1);
  g_keychain_waiting.store(false);
  ephemeral_api_keys().write()->clear();
}

}  // namespace lumadrift::app::crypto
