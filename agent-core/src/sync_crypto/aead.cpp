/*
 * Encrypts and authenticates byte strings with AES-256-GCM through OpenSSL, and derives keys with
 * the expand step of HKDF. Sealing appends the ciphertext and then its tag to the caller's buffer;
 * opening takes that same layout apart and appends the plaintext. Both borrow a cipher context
 * that the thread reuses, so each call sets its own key and nonce first. Bad sizes, OpenSSL
 * failures and a wrong tag all surface as the same auth error.
 */
#include "agent-core/src/sync_crypto/aead.h"

#include <climits>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "agent-core/src/sync_crypto/error.h"
#include "platform/base/error.h"

namespace lumadrift::agent::sync_crypto {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const EVP_CIPHER* aes_256_gcm() {
  // Fetched once; immortal like the other process-wide singletons.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// One context per thread and direction: a snapshot is thousands of chunks, and allocating a context
// for each would dominate small chunks.
EVP_CIPHER_CTX* thread_context(bool encrypt) {
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CtxFree> enc, dec;
  auto& slot = encrypt ? enc : dec;
  if (!slot) {
    slot.reset(EVP_CIPHER_CTX_new());
    if (!slot || !aes_256_gcm()) return nullptr;
    // Binds only the cipher; key and nonce stay null here and are supplied per message.
    int ok = encrypt ? EVP_EncryptInit_ex(slot.get(), aes_256_gcm(), nullptr, nullptr, nullptr)
                     : EVP_DecryptInit_ex(slot.get(), aes_256_gcm(), nullptr, nullptr, nullptr);
    if (ok != 1) {
      // Dropping the half-made context lets the next call on this thread start over.
      slot.reset();
      return nullptr;
    }
  }
  return slot.get();
}

// EVP update calls take int lengths, so a larger size would be mangled by the cast.
bool fits_int(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

}  // namespace

// The caller must never repeat a nonce under one key, which GCM depends on; nothing here checks
// it. Neither input may point into out, since the resize can move its storage.
void seal_into(Bytes& out, const Key& key, const Nonce& nonce, std::span<const uint8_t> plaintext,
               std::span<const uint8_t> aad) {
  EVP_CIPHER_CTX* ctx = thread_context(true);
  if (!ctx || !fits_int(plaintext.size()) || !fits_int(aad.size())) throw SyncCryptoError::auth();
  size_t start = out.size();
  // With 10 bytes already in out and 100 of plaintext, ciphertext fills 10 to 109 and the tag
  // starts at 110.
  out.resize(start + plaintext.size() + kTagSize);
  uint8_t* dst = out.data() + start;
  int len = 0;
  int tail = 0;
  // A null cipher keeps the bound one. GCM fixes the order: aad first, then data, and the tag only
  // after the final call.
  bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            (aad.empty() || EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
            EVP_EncryptUpdate(ctx, dst, &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, dst + len, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), dst + plaintext.size()) == 1;
  if (!ok) {
    out.resize(start);
    throw SyncCryptoError::auth();
  }
}

void open_into(Bytes& out, const Key& key, const Nonce& nonce, std::span<const uint8_t> sealed,
               std::span<const uint8_t> aad) {
  // Without this check the subtraction below would wrap around.
  if (sealed.size() < kTagSize) throw SyncCryptoError::auth();
  EVP_CIPHER_CTX* ctx = thread_context(false);
  size_t body = sealed.size() - kTagSize;
  if (!ctx || !fits_int(body) || !fits_int(aad.size())) throw SyncCryptoError::auth();
  size_t start = out.size();
  out.resize(start + body);
  uint8_t* dst = out.data() + start;
  // OpenSSL takes the expected tag through a non-const pointer but does not write it.
  auto* tag = const_cast<uint8_t*>(sealed.data() + body);
  int len = 0;
  int tail = 0;
  // Plaintext is written before the tag is compared, which happens in the final call, so the tag
  // must be set by then.
  bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            (aad.empty() || EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
            EVP_DecryptUpdate(ctx, dst, &len, sealed.data(), static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, dst + len, &tail) == 1;
  if (!ok) {
    // Unauthenticated plaintext never leaves this function.
    wipe({dst, body});
    // Shrinking alone would leave the bytes in the vector's spare capacity, hence the wipe first.
    out.resize(start);
    throw SyncCryptoError::auth();
  }
}

Bytes seal(const Key& key, const Nonce& nonce, std::span<const uint8_t> plaintext, std::span<const uint8_t> aad) {
  Bytes out;
  out.reserve(plaintext.size() + kTagSize);
  seal_into(out, key, nonce, plaintext, aad);
  return out;
}

Bytes open(const Key& key, const Nonce& nonce, std::span<const uint8_t> sealed, std::span<const uint8_t> aad) {
  Bytes out;
  // A short input skips the reserve, whose size would wrap, and gets its auth error from
  // open_into.
  if (sealed.size() >= kTagSize) out.reserve(sealed.size() - kTagSize);
  open_into(out, key, nonce, sealed, aad);
  return out;
}

// There is no extract step, so prk must already be a strong key. SHA-256 limits the output to 255
// * 32 = 8160 bytes.
void hkdf_expand(std::span<const uint8_t> prk, std::span<const uint8_t> info, std::span<uint8_t> out) {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) throw Error("HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), &EVP_KDF_CTX_free);
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  // The parameters point at these locals, which must outlive the derive call.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(prk.data()), prk.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) throw Error("HKDF expansion failed");
}

Key hkdf_expand_key(std::span<const uint8_t> prk, std::span<const uint8_t> info) {
  Key key;
  hkdf_expand(prk, info, key);
  return key;
}

void random_fill(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (!fits_int(out.size()) || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    throw Error("the secure random source failed");
  }
}

// OPENSSL_cleanse is not optimised away, as a memset of a dying buffer may be.
void wipe(std::span<uint8_t> bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace lumadrift::agent::sync_crypto
