#pragma once
// The primitives every sync format is built from: AES-256-GCM with a caller-chosen nonce and
// associated data, HKDF-SHA-256 Expand (the given key is the pseudorandom key; no Extract step) and
// the operating system's secure random source. Stateless; safe on any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumadrift::agent::sync_crypto {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 12>;

inline constexpr size_t kTagSize = 16;

// Ciphertext followed by the 16-byte tag; SyncCryptoError Auth when the cipher fails.
Bytes seal(const Key& key, const Nonce& nonce, std::span<const uint8_t> plaintext, std::span<const uint8_t> aad);
// The plaintext; Auth on any failure (wrong key, altered bytes or associated data, shorter than a tag).
Bytes open(const Key& key, const Nonce& nonce, std::span<const uint8_t> sealed, std::span<const uint8_t> aad);
// The same, appending to `out` (the chunk streams fill one buffer).
void seal_into(Bytes& out, const Key& key, const Nonce& nonce, std::span<const uint8_t> plaintext,
               std::span<const uint8_t> aad);
void open_into(Bytes& out, const Key& key, const Nonce& nonce, std::span<const uint8_t> sealed,
               std::span<const uint8_t> aad);

// HKDF-SHA-256 Expand of `prk` with `info` into `out` (at most 8160 bytes).
void hkdf_expand(std::span<const uint8_t> prk, std::span<const uint8_t> info, std::span<uint8_t> out);
Key hkdf_expand_key(std::span<const uint8_t> prk, std::span<const uint8_t> info);

// Fills `out` from the operating system's secure random source; throws Error if it fails.
void random_fill(std::span<uint8_t> out);
template <size_t N>
std::array<uint8_t, N> random_array() {
  std::array<uint8_t, N> out;
  random_fill(out);
  return out;
}

// Zeroes key material before its memory is released.
void wipe(std::span<uint8_t> bytes) noexcept;

}  // namespace lumadrift::agent::sync_crypto
