/*
 * Converts bytes to and from Base64 and hex text. Both Base64 directions rest on one alphabet,
 * from which the decode table is computed at compile time. The decoder refuses a text without a
 * reason; a separate function examines the text again to word one, so the two must agree on what
 * is canonical.
 */
#include "platform/base/encoding.h"

#include <array>

#include "platform/base/ascii.h"

namespace lumadrift {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet. The fill with -1 comes first because 0 is a real value, that of 'A'.
constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const uint8_t> in) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t n = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = in.size() - i;
  if (rest == 1) {
    // Two symbols hold 12 bits, so the low 4 of the second stay zero, as the decoder demands: "f"
    // (0x66) gives indexes 25 and 32, "Zg==".
    const uint32_t n = uint32_t(in[i]) << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t n = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=') {
        // Padding may fill only the last two places of the last group, as a byte needs at least
        // two symbols.
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;  // data after padding
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): the table's -1 marks a byte outside the alphabet.
        v[k] = kDecode[static_cast<uint8_t>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    // Canonical form: the bits below the last encoded byte must be zero.
    if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    // "Zm9=" ends in symbol 61, which leaves 0x40 in the low byte and is refused; "Zm8=" ends in
    // 60 and leaves 0.
    if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

std::string base64_decode_error(std::string_view s) {
  // A byte outside the alphabet is named first (the first one from the front); only then a "=" that
  // stands before data.
  const auto invalid_byte = [&](size_t i) {
    return "Invalid byte " + std::to_string(static_cast<uint8_t>(s[i])) + ", offset " + std::to_string(i) + ".";
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=' && kDecode[static_cast<uint8_t>(s[i])] < 0) return invalid_byte(i);
  }
  size_t data_end = s.size();
  while (data_end > 0 && s[data_end - 1] == '=') --data_end;
  // In "Zm8=Zm8=" the data ends at 7, so the "=" at offset 3 is reported.
  for (size_t i = 0; i < data_end; ++i) {
    if (s[i] == '=') return invalid_byte(i);
  }
  const size_t pad = s.size() - data_end;
  // A single symbol past the whole groups has 6 bits, too few for a byte.
  if (data_end % 4 == 1) return "Encoded text cannot have a 6-bit remainder.";
  // Two symbols past the whole groups need two "=", three need one, and none may follow a full
  // group.
  if (s.size() % 4 != 0 || pad > 2 || (data_end % 4 == 0 && pad != 0) ||
      (data_end % 4 != 0 && pad != 4 - data_end % 4)) {
    return "Invalid padding";
  }
  if (data_end % 4 != 0) {
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): the table's -1 marks a byte outside the alphabet.
    const int last = kDecode[static_cast<uint8_t>(s[data_end - 1])];
    // Two symbols carry 12 bits for one byte and leave 4 over; three carry 18 for two bytes and
    // leave 2.
    const int unused_bits = data_end % 4 == 2 ? 4 : 2;
    if ((last & ((1 << unused_bits) - 1)) != 0) {
      return "Invalid last symbol " + std::to_string(static_cast<uint8_t>(s[data_end - 1])) + ", offset " +
             std::to_string(data_end - 1) + ".";
    }
  }
  return {};
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> hex_decode(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit_value(s[2 * i]);
    const int lo = hex_digit_value(s[2 * i + 1]);
    // Checked before the digits are joined, as the cast would turn a -1 into an ordinary byte.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace lumadrift
