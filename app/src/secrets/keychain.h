#pragma once
// The operating system's keychain as the core uses it: secrets of the service "app.lumadrift.desktop"
// by account name, with a process-wide cache (a secret read or stored once is not asked for again),
// fixed error texts and a test switch.
//
// Test switch: when LUMADRIFT_TEST_MOCK_KEYRING is set (to anything, the empty text included) the
// first operation replaces the store, for the rest of the process, by one that keeps nothing; what
// this process stores then lives only in the cache.
//
// A read that finishes after a store or a delete of the same account began is not cached: each
// account has a generation that stores and deletes advance, and a read caches its result only when
// the generation is still the one it started under.
//
// Log lines name the account only, never the secret.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::keychain {
class SecretBackend;
}

namespace lumadrift::app::keychain {

inline constexpr std::string_view kService = "app.lumadrift.desktop";

// nullopt when there is no entry. Errors: "Failed to create keyring entry: {}",
// "Failed to retrieve secret: {}".
std::optional<std::string> get_secret(std::string_view account);
// Errors: "Failed to create keyring entry: {}", "Failed to store secret: {}" (the cache keeps its
// earlier value then).
void set_secret(std::string_view account, std::string_view value);
// Drops the cached value first, whatever happens. A missing entry is success. Errors:
// "Failed to create keyring entry: {}", "Failed to delete secret: {}".
void delete_secret(std::string_view account);

// Tests: use this store from now on and forget every cached secret.
void use_backend_for_testing(std::shared_ptr<lumadrift::keychain::SecretBackend> backend);

}  // namespace lumadrift::app::keychain
