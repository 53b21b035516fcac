/*
 * Seals and opens strings with a key the caller passes in. `encrypt` writes nonce, ciphertext and
 * tag into one buffer and encodes it; `decrypt` decodes, checks the length, splits at the same
 * offsets and returns the text only after the tag and then the UTF-8 check pass. Both borrow an
 * OpenSSL context owned by the calling thread, so they need no lock, and each call loads its key
 * and nonce over the last ones.
 */
#include "app/src/secrets/cipher.h"

#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"

namespace lumadrift::app::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The cipher is fetched from the provider once; each thread keeps one context per direction, set up
// with the cipher once, so a call only loads its key and nonce (no allocation, no provider lookup).
const EVP_CIPHER* aes_256_gcm() {
  // Shared by all threads and never freed; initialising a function-local static is thread-safe.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

struct ThreadContexts {
  Ctx encrypt{EVP_CIPHER_CTX_new()};
  Ctx decrypt{EVP_CIPHER_CTX_new()};
  bool ready = false;
};

ThreadContexts* thread_contexts() {
  thread_local ThreadContexts ctx;
  // `ready` is set only after both setups succeed, so a failure gives nullptr and the next call
  // tries again.
  if (!ctx.ready) {
    const EVP_CIPHER* cipher = aes_256_gcm();
    if (!cipher || !ctx.encrypt || !ctx.decrypt ||
        EVP_EncryptInit_ex(ctx.encrypt.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.decrypt.get(), cipher, nullptr, nullptr, nullptr) != 1) {
      return nullptr;
    }
    ctx.ready = true;
  }
  return &ctx;
}

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

// Looks for the first offending character, then for a length that is no multiple of four; what is
// left is blamed on the last symbol. A symbol after padding counts as offending: "ab=c" gives
// symbol 99, offset 3, while "abc" gives the padding message.
std::string describe_base64_error(std::string_view text) {
  if (base64_decode(text)) return {};
  size_t padding_at = text.find('=');
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=' && i >= padding_at) continue;
    if (!is_base64_symbol(c) || i > padding_at) {
      return fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)), i);
    }
  }
  if (text.size() % 4 != 0) return "Invalid padding";
  return "Invalid last symbol";
}

std::string encrypt(const Key& key, std::string_view plaintext) {
  // GCM ciphertext is as long as the plaintext, so an empty string still takes 12 + 16 = 28 bytes,
  // or 40 Base64 characters.
  std::vector<uint8_t> out(kNonceSize + plaintext.size() + kTagSize);
  // A nonce must not repeat under one key, or GCM loses both secrecy and authenticity.
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) throw Error("Encryption failed: random source");
  ThreadContexts* contexts = thread_contexts();
  EVP_CIPHER_CTX* ctx = contexts ? contexts->encrypt.get() : nullptr;
  int len = 0;
  // The default GCM nonce length is the 12 bytes used here.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(ctx, out.data() + kNonceSize, &len, reinterpret_cast<const uint8_t*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                out.data() + kNonceSize + plaintext.size()) == 1;
  if (!ok) throw Error("Encryption failed: cipher error");
  return base64_encode(std::span<const uint8_t>(out));
}

std::string decrypt(const Key& key, std::string_view sealed) {
  auto bytes = base64_decode(sealed);
  if (!bytes) throw Error::format("Base64 decode failed: {}", describe_base64_error(sealed));
  if (bytes->size() < kNonceSize) throw Error("Invalid encrypted data");
  // From 12 to 27 bytes the nonce fits but the tag does not; without this check `cipher_len` would
  // wrap around.
  if (bytes->size() < kNonceSize + kTagSize) throw Error("Decryption failed: authentication failed");
  size_t cipher_len = bytes->size() - kNonceSize - kTagSize;
  std::string plain(cipher_len, '\0');
  ThreadContexts* contexts = thread_contexts();
  EVP_CIPHER_CTX* ctx = contexts ? contexts->decrypt.get() : nullptr;
  int len = 0;
  uint8_t* tag = bytes->data() + kNonceSize + cipher_len;
  // The update call fills `plain` with unverified bytes; only the final call compares the tag,
  // which has to be set before it.
  bool ok = ctx && EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), bytes->data()) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(plain.data()), &len, bytes->data() + kNonceSize,
                              static_cast<int>(cipher_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<uint8_t*>(plain.data()) + len, &len) == 1;
  if (!ok) throw Error("Decryption failed: authentication failed");
  // `encrypt` accepts any bytes, so authentic text can still fail here.
  size_t bad = utf8::first_invalid(plain);
  if (bad != std::string_view::npos) throw Error::format("invalid utf-8 sequence at byte {}", bad);
  return plain;
}

Key generate_master_key() {
  Key key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw Error("secure random source failed");
  return key;
}

}  // namespace lumadrift::app::crypto
