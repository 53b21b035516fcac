#pragma once
// A cursor over bytes for the sync file formats: little-endian integers, runs of bytes and
// fixed-size arrays. A read that needs more bytes than remain throws SyncCryptoError Truncated and
// leaves the position where it was.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "agent-core/src/sync_crypto/error.h"

namespace lumadrift::agent::sync_crypto {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint16_t u16() { return static_cast<uint16_t>(little(2)); }
  uint32_t u32() { return static_cast<uint32_t>(little(4)); }
  uint64_t u64() { return little(8); }
  uint8_t u8() { return take(1)[0]; }
  std::span<const uint8_t> take(size_t n) {
    if (n > remaining()) throw SyncCryptoError::truncated();
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  template <size_t N>
  std::array<uint8_t, N> array() {
    std::array<uint8_t, N> out;
    auto src = take(N);
    std::memcpy(out.data(), src.data(), N);
    return out;
  }

  size_t position() const noexcept { return pos_; }
  size_t remaining() const noexcept { return bytes_.size() - pos_; }
  std::span<const uint8_t> rest() const noexcept { return bytes_.subspan(pos_); }

 private:
  uint64_t little(size_t n) {
    auto src = take(n);
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | src[i];
    return v;
  }
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace lumadrift::agent::sync_crypto
