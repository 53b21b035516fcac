#pragma once
// The key commands: whether the keychain works, and a pair of random keys as text (make, write as
// JSON, read back). Nothing here touches the keychain or the database.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace lumadrift::app::commands {

// Synchronous: false until the master key was loaded from the keychain.
bool is_keychain_available();
// The replies as JSON values: a `GeneratedKeyPair` object, or the pair's JSON text as a string.
nlohmann::json generate_keypair();
nlohmann::json export_keypair(const std::string& public_key, const std::string& private_key);
// Throws the reader's error text ("missing field `private_key` at line 1 column 20", ...).
nlohmann::json import_keypair(const std::string& json);

}  // namespace lumadrift::app::commands
