/*
 * Keeps the BLAKE3 library's hasher behind a pointer to a private State and turns its digest into
 * hex text. The one-shot functions run the incremental hasher with a single update, so content has
 * the same digest whether it comes whole or in pieces.
 */
#include "platform/base/blake3.h"

#include <blake3.h>

#include "platform/base/encoding.h"

namespace lumadrift {

struct Blake3Hasher::State {
  blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }
// Defined here, where State is complete, so the header needs no BLAKE3 type.
Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(std::span<const uint8_t> bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
}
void Blake3Hasher::update(std::string_view bytes) { blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size()); }

std::string Blake3Hasher::finalize_hex() const {
  uint8_t out[BLAKE3_OUT_LEN];
  // Finalizing does not change the hasher, so more input may follow a digest.
  blake3_hasher_finalize(&state_->hasher, out, BLAKE3_OUT_LEN);
  return hex_encode(std::span<const uint8_t>(out, BLAKE3_OUT_LEN));
}

std::string blake3_hex(std::span<const uint8_t> bytes) {
  Blake3Hasher h;
  h.update(bytes);
  return h.finalize_hex();
}

std::string blake3_hex(std::string_view bytes) {
  Blake3Hasher h;
  h.update(bytes);
  return h.finalize_hex();
}

}  // namespace lumadrift
