/*
 * Keeps secrets in a backend store behind a process-wide cache in memory. Reads try the cache and
 * go to the store on a miss, writes reach the store first and the cache after it, and deletes drop
 * the cached entry before the stored one. The backend is picked on first use, and its BackendError
 * failures leave here as Error.
 */
#include "app/src/keychain.h"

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

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using SecretMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

runtime::RwLock<SecretMap>& secret_cache() {
  static runtime::RwLock<SecretMap> cache;
  return cache;
}

runtime::RwLock<std::shared_ptr<SecretBackend>>& backend_slot() {
  static runtime::RwLock<std::shared_ptr<SecretBackend>> slot;
  return slot;
}

std::once_flag g_mock_keyring_install;

// Any value of the variable counts, even an empty one, and it is looked at once per process.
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
    auto slot = backend_slot().read();
    if (*slot) return *slot;
  }
  auto slot = backend_slot().write();
  // Checked again because another thread may have filled the slot after the read lock above was
  // released.
  if (!*slot) *slot = lumadrift::keychain::make_secret_service_backend();
  return *slot;
}

[[noreturn]] void rethrow(const BackendError& e, std::string_view access_text) {
  if (e.kind() == BackendError::Kind::Entry) throw Error::format("Failed to create keyring entry: {}", e.what());
  throw Error::format("{}: {}", access_text, e.what());
}

}  // namespace

std::optional<std::string> get_secret(std::string_view account) {
  {
    auto cache = secret_cache().read();
    if (auto it = cache->find(account); it != cache->end()) return it->second;
  }
  auto backend = open_entry();
  std::optional<std::string> value;
  try {
    value = backend->get(kService, account);
  } catch (const BackendError& e) {
    rethrow(e, "Failed to retrieve secret");
  }
  // A missing secret is not cached, so the next call asks the store again.
  if (!value) return std::nullopt;
  secret_cache().write()->insert_or_assign(std::string(account), *value);
  return value;
}

void set_secret(std::string_view account, std::string_view value) {
  auto backend = open_entry();
  try {
    backend->set(kService, account, value);
  } catch (const BackendError& e) {
    rethrow(e, "Failed to store secret");
  }
  // Reached only when the store accepted the value, so a failed write leaves the cache as it was.
  secret_cache().write()->insert_or_assign(std::string(account), std::string(value));
  LD_LOG_INFO("🔐 [keychain] Stored secret for key: {}", account);
}

void delete_secret(std::string_view account) {
  {
    auto cache = secret_cache().write();
    if (auto it = cache->find(account); it != cache->end()) cache->erase(it);
  }
  auto backend = open_entry();
  bool removed = false;
  try {
    removed = backend->remove(kService, account);
  } catch (const BackendError& e) {
    rethrow(e, "Failed to delete secret");
  }
  if (removed) LD_LOG_INFO("🔐 [keychain] Deleted secret for key: {}", account);
}

void use_backend_for_testing(std::shared_ptr<SecretBackend> backend) {
  // Uses up the once flag now; otherwise a later first open_entry could replace the given backend
  // with the mock one.
  install_mock_keyring();
  *backend_slot().write() = std::move(backend);
  // Values cached from the previous backend would otherwise still be returned.
  secret_cache().write()->clear();
}

}  // namespace lumadrift::app::keychain
