#pragma once
// Hostile images written by hand for tests and benchmarks: a few dozen bytes that declare far more
// than they hold.

#include <cstdint>
#include <string>

#include <zlib.h>

namespace lumadrift::agent::testing {

// A PNG header declaring 65535 x 65535 pixels over one short row of data: a few dozen bytes that
// would decode to 17 GB.
inline std::string huge_png() {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  const auto chunk = [&](const std::string& type, const std::string& data) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xFF);
    const std::string body = type + data;
    out += body;
    const auto sum = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((sum >> shift) & 0xFF);
  };
  chunk("IHDR", std::string("\0\0\xff\xff\0\0\xff\xff\x08\x02\0\0\0", 13));
  chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
  chunk("IEND", "");
  return out;
}

}  // namespace lumadrift::agent::testing
