/*
 * Checks a downloaded package against a minisign signature and returns normally only when each
 * step holds. Both base64 texts are unpacked into lines, the key and signature records are cut at
 * fixed offsets, and two Ed25519 checks follow: one over the data or its digest, one over the
 * signature together with its trusted comment. A failure throws, so a caller has no result to
 * inspect.
 */
#include "platform/shell/updater/minisign.h"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "platform/base/encoding.h"
#include "platform/base/error.h"

namespace lumadrift::shell {
namespace {

// The views point into text. A final newline adds no empty line, so "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text = text.substr(nl + 1);
  }
  return lines;
}

std::string decode_text(std::string_view b64, const char* what) {
  auto bytes = base64_decode(b64);
  if (!bytes) throw Error::format("the {} is not valid base64", what);
  return std::string(bytes->begin(), bytes->end());
}

std::vector<uint8_t> decode_line(std::string_view line, size_t size, const char* what) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != size) throw Error::format("the {} is malformed", what);
  return *bytes;
}

}  // namespace

void verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view public_key_b64) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) throw Error("the signature library cannot start");
  // The line views point into these texts, so the texts must outlive them.
  const std::string key_text = decode_text(public_key_b64, "public key");
  auto key_lines = lines_of(key_text);
  if (key_lines.size() < 2) throw Error("the public key is malformed");
  auto key = decode_line(key_lines[1], 42, "public key");
  if (key[0] != 'E' || key[1] != 'd') throw Error("the public key is not an Ed25519 key");

  const std::string sig_text = decode_text(signature_b64, "signature");
  auto sig_lines = lines_of(sig_text);
  if (sig_lines.size() < 4) throw Error("the signature is malformed");
  // Laid out like the key, with a 64-byte signature at the end: 2 + 8 + 64 = 74. The exact size
  // check keeps the offsets used below within the buffer.
  auto sig = decode_line(sig_lines[1], 74, "signature");
  bool prehashed;
  if (sig[0] == 'E' && sig[1] == 'd')
    prehashed = false;
  else if (sig[0] == 'E' && sig[1] == 'D')
    prehashed = true;
  else
    throw Error("the signature uses an unknown algorithm");
  if (std::memcmp(sig.data() + 2, key.data() + 2, 8) != 0) throw Error("the signature was made with a different key");
  const uint8_t* pk = key.data() + 10;
  const uint8_t* signature = sig.data() + 10;

  int ok;
  if (prehashed) {
    uint8_t digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(signature, digest, sizeof digest, pk);
  } else {
    ok = crypto_sign_verify_detached(signature, reinterpret_cast<const uint8_t*>(data.data()), data.size(), pk);
  }
  if (ok != 0) throw Error("the signature does not match the package");

  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (sig_lines[2].substr(0, trusted_prefix.size()) != trusted_prefix) throw Error("the signature is malformed");
  std::string_view trusted = sig_lines[2].substr(trusted_prefix.size());
  auto global = decode_line(sig_lines[3], 64, "global signature");
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this one signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
  signed_comment.append(trusted);
  if (crypto_sign_verify_detached(global.data(), reinterpret_cast<const uint8_t*>(signed_comment.data()),
                                  signed_comment.size(), pk) != 0)
    throw Error("the signature's trusted comment does not verify");
}

}  // namespace lumadrift::shell
