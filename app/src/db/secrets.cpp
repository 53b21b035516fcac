// The secrets of the configuration store at rest: sealing under the master key and the in-memory
// key cache used while no keychain works.

#include "app/src/db/secrets.h"

#include <utility>

#include "app/src/secrets/master_key.h"

namespace lumadrift::app {

namespace {
std::function<std::string(std::string_view)>& test_sealer() {
  static std::function<std::string(std::string_view)> sealer;
  return sealer;
}
}  // namespace

void set_secret_sealer_for_testing(std::function<std::string(std::string_view)> sealer) {
  test_sealer() = std::move(sealer);
}

bool secrets_persist() { return crypto::keychain_available(); }
std::string seal_secret(std::string_view plaintext) {
  if (const auto& sealer = test_sealer()) return sealer(plaintext);
  return crypto::encrypt(plaintext);
}
std::string open_secret(std::string_view sealed) { return crypto::decrypt(sealed); }
void remember_secret(const std::string& name, const std::string& secret) { crypto::cache_api_key(name, secret); }
std::optional<std::string> remembered_secret(const std::string& name) { return crypto::get_cached_api_key(name); }
void forget_secret(const std::string& name) { crypto::remove_cached_api_key(name); }

}  // namespace lumadrift::app
