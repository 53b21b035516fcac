#pragma once
// Secrets the configuration store keeps at rest (provider API keys and the reader-service key of the
// settings): ciphertext under the master key while the operating-system keychain works, or only the
// process's in-memory key cache while it does not.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::app {

// True only once start-up has settled that the master key lives in the keychain.
bool secrets_persist();

// The at-rest text of a secret; throws the encryption's error (no master key, cipher failure).
std::string seal_secret(std::string_view plaintext);
// The plain text of an at-rest text; throws when no known master key opens it.
std::string open_secret(std::string_view sealed);

// Tests: seal with `sealer` instead of the master key (an empty function restores the real one), to
// see what the stores do when sealing fails.
void set_secret_sealer_for_testing(std::function<std::string(std::string_view)> sealer);

// The in-memory key cache, by key name (a provider id or a secret setting's key).
void remember_secret(const std::string& name, const std::string& secret);
std::optional<std::string> remembered_secret(const std::string& name);
void forget_secret(const std::string& name);

}  // namespace lumadrift::app
