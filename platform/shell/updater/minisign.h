#pragma once
// Verifying minisign signatures (Ed25519) of update packages against the compiled-in public key.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumadrift::shell {

// `public_key_b64` is the base64 of a minisign public-key file (comment line + key line);
// `signature_b64` the base64 of a minisign signature file (four lines). Accepts the plain ("Ed")
// and the pre-hashed ("ED", BLAKE2b-512) forms and checks the trusted comment's global signature.
// Throws Error with the reason when anything does not verify.
void verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view public_key_b64);

}  // namespace lumadrift::shell
