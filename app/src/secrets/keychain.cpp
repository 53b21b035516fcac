/*
 * Reads, writes and deletes secrets in the system keychain through a replaceable backend, with a
 * process-wide cache in front. get_secret tries the cache, then asks the backend without holding a
 * cache lock, and caches the answer only if the account's generation has not moved. set_secret
 * advances that generation once the backend has accepted the value, delete_secret both before and
 * after the removal. The backend is created on first use, after a one-time check for the mock
 * switch.
 */
#include "app/src/secrets/keychain.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/base/error.h"
#include "platform/keychain/secret_backend.h"
#include "platform/log/logger.h"
#include "platform/runtime/rw_lock.h"

namespace lumadrift::app::keychain {
namespace {

using lumadrift::keychain::BackendError;
using lumadrift::keychain::SecretBackend;

// Together with std::equal_to<> this lets the maps be searched by string_view, without building a
// std::string for the lookup.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using AccountMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

struct SecretCache {
  AccountMap<std::string> values;
  // Advanced by every store and delete once the store has answered; a read started under an older
  // generation has a result that may predate them.
  AccountMap<uint64_t> generations;

  // An account without an entry counts as generation 0, so its first advance stores 1.
  uint64_t generation(std::string_view account) const {
    auto it = generations.find(account);
    return it == generations.end() ? 0 : it->second;
  }
  void advance(std::string_view account) {
    auto it = generations.find(account);
    if (it == generations.end()) {
      generations.emplace(std::string(account), 1);
    } else {
      ++it->second;
    }
  }
};

// Immortal: worker threads may still read secrets while the process ends.
runtime::RwLock<SecretCache>& secret_cache() {
  static auto* cache = new runtime::RwLock<SecretCache>();
  return *cache;
}

runtime::RwLock<std::shared_ptr<SecretBackend>>& backend_slot() {
  static auto* slot = new runtime::RwLock<std::shared_ptr<SecretBackend>>();
  return *slot;
}

std::once_flag g_mock_keyring_install;

void install_mock_keyring() {
  std::call_once(g_mock_keyring_install, [] {
    if (std::getenv("LUMADRIFT_TEST_MOCK_KEYRING") != nullptr) {
      *backend_slot().write() = std::make_shared<lumadrift::keychain::ForgetfulBackend>();
    }
  });
}

// The store for one operation ("opening the entry").
std::shared_ptr<SecretBackend> open_entry() {
  install_mock_keyring();
  {
    // The read lock has to be released before the write lock is taken below, hence the inner
    // scope.
    auto slot = backend_slot().read();
    if (*slot) return *slot;
  }
  auto slot = backend_slot().write();
  // Checked again under the write lock, since another thread may have created the backend between
  // the two locks.
  if (!*slot) *slot = lumadrift::keychain::make_secret_service_backend();
  return *slot;
}

[[noreturn]] void rethrow(const BackendError& e, std::string_view access_text) {
  if (e.kind() == BackendError::Kind::Entry) throw Error::format("Failed to create keyring entry: {}", e.what());
  throw Error::format("{}: {}", access_text, e.what());
}

}  // namespace

std::optional<std::string> get_secret(std::string_view account) {
  uint64_t started_under = 0;
  {
    auto cache = secret_cache().read();
    if (auto it = cache->values.find(account); it != cache->values.end()) return it->second;
    // Taken under the same lock as the miss. If this is 0 and a store raises it to 1 while the
    // backend is being read, the comparison below fails and the value read is returned but not
    // cached.
    started_under = cache->generation(account);
  }
  auto backend = open_entry();
  std::optional<std::string> value;
  try {
    value = backend->get(kService, account);
  } catch (const BackendError& e) {
    rethrow(e, "Failed to retrieve secret");
  }
  if (!value) return std::nullopt;
  auto cache = secret_cache().write();
  if (cache->generation(account) == started_under) cache->values.insert_or_assign(std::string(account), *value);
  return value;
}

void set_secret(std::string_view account, std::string_view value) {
  auto backend = open_entry();
  try {
    backend->set(kService, account, value);
  } catch (const BackendError& e) {
    rethrow(e, "Failed to store secret");
  }
  {
    auto cache = secret_cache().write();
    cache->advance(account);
    cache->values.insert_or_assign(std::string(account), std::string(value));
  }
  LD_LOG_INFO("🔐 [keychain] Stored secret for key: {}", account);
}

void delete_secret(std::string_view account) {
  const auto forget = [account] {
    auto cache = secret_cache().write();
    cache->advance(account);
    if (auto it = cache->values.find(account); it != cache->values.end()) cache->values.erase(it);
  };
  forget();
  auto backend = open_entry();
  bool removed = false;
  try {
    removed = backend->remove(kService, account);
  } catch (const BackendError& e) {
    rethrow(e, "Failed to delete secret");
  }
  // Once more: a read that started after the first forget may have read the old secret.
  forget();
  if (removed) LD_LOG_INFO("🔐 [keychain] Deleted secret for key: {}", account);
}

void use_backend_for_testing(std::shared_ptr<SecretBackend> backend) {
  // Runs first so that a later first operation cannot put the mock over the backend given here.
  install_mock_keyring();
  *backend_slot().write() = std::move(backend);
  auto cache = secret_cache().write();
  cache->values.clear();
  // Raised, not erased: an erased counter would read as 0 again and match a lookup that began at
  // 0.
  for (auto& [account, generation] : cache->generations) ++generation;
}

}  // namespace lumadrift::app::keychain
