#pragma once
// The keyed cipher for stored secrets: AES-256-GCM with a fresh 12-byte nonce per encryption, no
// associated data, sealed as strict Base64 of nonce ‖ ciphertext ‖ 16-byte tag. Messages of the
// errors never carry key material or plaintext.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumadrift::app::crypto {

using Key = std::array<uint8_t, 32>;

// Errors: "Encryption failed: {}".
std::string encrypt(const Key& key, std::string_view plaintext);
// Errors: "Base64 decode failed: {}", "Invalid encrypted data" (< 12 bytes), "Decryption failed: {}"
// (wrong key, altered text, no room for the tag), or the UTF-8 check's text.
std::string decrypt(const Key& key, std::string_view sealed);
// 32 bytes from the operating system's secure random source.
Key generate_master_key();

// Why strict Base64 decoding refuses `text` (for error messages); empty when it is valid.
std::string describe_base64_error(std::string_view text);

}  // namespace lumadrift::app::crypto
