#include "app/src/commands/keys.h"

#include <nlohmann/json.hpp>

#include "app/src/secrets/key_pair.h"
#include "app/src/secrets/master_key.h"

namespace lumadrift::app::commands {
namespace {

nlohmann::json pair_value(const crypto::GeneratedKeyPair& pair) {
  // Compact text with keys in field order, then the JSON value the dispatcher sends on.
  return nlohmann::json::parse(models::to_json(pair));
}

}  // namespace

bool is_keychain_available() { return crypto::keychain_available(); }

nlohmann::json generate_keypair() { return pair_value(crypto::generate_keypair()); }

nlohmann::json export_keypair(const std::string& public_key, const std::string& private_key) {
  return crypto::export_keypair(public_key, private_key);
}

nlohmann::json import_keypair(const std::string& json) { return pair_value(crypto::import_keypair(json)); }

}  // namespace lumadrift::app::commands
