/*
 * Makes UUIDs from the clock plus random bytes, or from a hash of a name, and converts them
 * between 16 bytes and hyphenated hex text. Both generators fill a byte array, stamp the version
 * and variant bits over it and share one formatter. Time-based ids depend on state kept for the
 * whole process under a mutex, while name-based ids keep none. Of the two parsers, the strict one
 * returns nullopt on bad input and the lenient one throws an Error that tells what was wrong.
 */
#include "platform/base/uuid.h"

#include <chrono>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/base/ascii.h"
#include "platform/base/error.h"

namespace lumadrift {

std::string uuid_to_string(const UuidBytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens go before these bytes, which puts them at text positions 8, 13, 18 and 23, where the
    // parsers look for them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

// Ids made in one millisecond still sort in the order they were made: 42 bits after the version
// (the 12 of rand_a and the 30 that follow the variant) are a counter, seeded at random with its top
// bit clear at each new millisecond and stepped by one within it. A clock that goes back keeps the
// last millisecond, and a counter that runs out moves on to the next one.
std::string uuid_v7() {
  static std::mutex mutex;
  static uint64_t last_ms = 0;
  static uint64_t counter = 0;
  constexpr uint64_t kCounterBits = 42;
  constexpr uint64_t kCounterMax = (uint64_t{1} << kCounterBits) - 1;

  UuidBytes b{};
  // One draw fills all 16 bytes before the lock is taken. The first six serve as the seed and are
  // then overwritten by the timestamp; the last four stay random in the finished id.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw Error("secure random source failed");
  uint64_t seed = 0;
  for (int i = 0; i < 6; ++i) seed = seed << 8 | b[i];
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  uint64_t ms = 0;
  uint64_t count = 0;
  {
    std::lock_guard lock(mutex);
    if (now > last_ms) {
      last_ms = now;
      // The mask keeps 41 bits, so at least 2^41 steps remain before the counter runs out.
      counter = seed & (kCounterMax >> 1);
    } else if (counter < kCounterMax) {
      ++counter;
    } else {
      ++last_ms;
      counter = seed & (kCounterMax >> 1);
    }
    // Copied while the lock is held, so the id is built from a pair no other thread can change.
    ms = last_ms;
    count = counter;
  }
  // Most significant byte first, so that comparing the ids as text follows their time.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  // The 42 counter bits are laid out high to low around the fixed bits: 4 here, 8 in byte 7, 6 in
  // byte 8 beside the variant, and 24 in bytes 9 to 11.
  b[6] = static_cast<uint8_t>(0x70 | ((count >> 38) & 0x0F));
  b[7] = static_cast<uint8_t>(count >> 30);
  b[8] = static_cast<uint8_t>(0x80 | ((count >> 24) & 0x3F));
  b[9] = static_cast<uint8_t>(count >> 16);
  b[10] = static_cast<uint8_t>(count >> 8);
  b[11] = static_cast<uint8_t>(count);
  return uuid_to_string(b);
}

// The same namespace and name give the same id. SHA-1 yields 20 bytes, of which the first 16 are
// kept.
std::string uuid_v5(const UuidBytes& name_space, std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, name_space.data(), name_space.size());
  EVP_DigestUpdate(ctx, name.data(), name.size());
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  UuidBytes b{};
  for (size_t i = 0; i < 16; ++i) b[i] = digest[i];
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return uuid_to_string(b);
}

std::optional<UuidBytes> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UuidBytes b{};
  size_t bi = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Each group has an even number of digits, so a pair never straddles a hyphen and i + 1 is at
    // most 35.
    const int hi = hex_digit_value(text[i]);
    const int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[bi++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return b;
}

bool is_canonical_uuid(std::string_view text) { return parse_uuid(text).has_value(); }

UuidBytes parse_uuid_any_form(std::string_view text) {
  std::string_view body = text;
  bool must_be_hyphenated = false;
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
    must_be_hyphenated = true;
  } else if (body.starts_with('{')) {
    if (!body.ends_with('}')) throw Error("invalid group layout: a braced UUID must end with `}`");
    // The text starts with one brace and ends with the other, so it has at least two characters
    // and the subtraction cannot wrap.
    body = body.substr(1, body.size() - 2);
    must_be_hyphenated = true;
  }
  const bool hyphenated = body.size() == 36;
  if (!hyphenated && (body.size() != 32 || must_be_hyphenated)) {
    throw Error::format("invalid length: expected 32 hex digits or 36 characters in 8-4-4-4-12 groups, found {}",
                        body.size());
  }
  UuidBytes bytes{};
  size_t digit = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') throw Error::format("invalid group layout: expected `-` at position {}, found `{}`", i + 1, c);
      continue;
    }
    const int v = hex_digit_value(c);
    if (v < 0) throw Error::format("invalid character: expected a hex digit, found `{}` at position {}", c, i + 1);
    // Even digits fill the high half of a byte and odd ones the low half: "a7" gives 0xa0, then
    // 0xa7.
    bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return bytes;
}

}  // namespace lumadrift
