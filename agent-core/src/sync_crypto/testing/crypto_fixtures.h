#pragma once
// Small fixtures for the sync encryption tests: keys of one repeated byte, plain data with a
// pattern that no chunk boundary hides, and the SyncCryptoError a call throws.

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/aead.h"
#include "agent-core/src/sync_crypto/error.h"

namespace lumadrift::agent::testing {

using sync_crypto::Bytes;
using sync_crypto::Key;
using sync_crypto::SyncCryptoError;

inline Key key_of(uint8_t fill) {
  Key k;
  k.fill(fill);
  return k;
}

inline Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

// The error a call throws, for asserting on kind and text together.
inline SyncCryptoError failure_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const SyncCryptoError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a SyncCryptoError";
  return SyncCryptoError::corrupt("<none>");
}

}  // namespace lumadrift::agent::testing
