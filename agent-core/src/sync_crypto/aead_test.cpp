/*
 * Checks HKDF expansion against a known vector and that sealed bytes open again only when key,
 * nonce, ciphertext and associated data all match, with each refusal reduced to its error kind for
 * comparison.
 */
#include "agent-core/src/sync_crypto/aead.h"

#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/error.h"
#include "platform/base/encoding.h"

namespace lumadrift::agent::sync_crypto {
namespace {

using Kind = SyncCryptoError::Kind;

// When the body throws nothing, the test is marked failed and Io is returned merely to have a
// value. Other exception types pass through.
Kind kind_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const SyncCryptoError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "expected a SyncCryptoError";
  return Kind::Io;
}

TEST(Aead, HkdfExpandMatchesRfc5869) {
  // RFC 5869 test case 1, from its PRK on: the key is used as the pseudorandom key, no Extract.
  auto prk = *hex_decode("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  auto info = *hex_decode("f0f1f2f3f4f5f6f7f8f9");
  // 42 bytes need two SHA-256 blocks, 32 bytes and then 10, so the chaining between blocks is
  // exercised too.
  std::vector<uint8_t> okm(42);
  hkdf_expand(prk, info, okm);
  EXPECT_EQ(hex_encode(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Aead, SealsAndOpensOnlyWithTheSameKeyNonceAndAssociatedData) {
  Key key{};
  key[0] = 1;
  Nonce nonce{};
  auto aad = as_bytes("aad");
  Bytes sealed = seal(key, nonce, as_bytes("hello"), aad);
  EXPECT_EQ(sealed.size(), 5 + kTagSize);
  EXPECT_EQ(open(key, nonce, sealed, aad), Bytes(as_bytes("hello").begin(), as_bytes("hello").end()));
  // An empty plaintext seals to a bare tag, which still verifies.
  EXPECT_TRUE(open(key, nonce, seal(key, nonce, {}, {}), {}).empty());

  Key other = key;
  other[31] = 9;
  Nonce other_nonce = nonce;
  other_nonce[11] = 1;
  Bytes altered = sealed;
  altered[0] ^= 1;
  EXPECT_EQ(kind_of([&] { open(other, nonce, sealed, aad); }), Kind::Auth);
  EXPECT_EQ(kind_of([&] { open(key, other_nonce, sealed, aad); }), Kind::Auth);
  EXPECT_EQ(kind_of([&] { open(key, nonce, sealed, as_bytes("aae")); }), Kind::Auth);
  EXPECT_EQ(kind_of([&] { open(key, nonce, altered, aad); }), Kind::Auth);
  // One byte short of a tag.
  EXPECT_EQ(kind_of([&] { open(key, nonce, Bytes(15, 0), aad); }), Kind::Auth);
}

}  // namespace
}  // namespace lumadrift::agent::sync_crypto
