/*
 * Builds complete HTTP answers in memory, feeds them to a DecodedMeter in pieces of 1000 bytes and
 * checks the count it reports. The helpers compress and chunk a body, so each answer's decoded
 * size is known beforehand. One test expects exact counts below the cap, and none for bodies
 * without a content coding; the other expects a strongly compressed answer to be stopped soon
 * after the cap.
 */
#include "agent-core/src/web_fetch/decoded_meter.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

namespace lumadrift::agent::web {
namespace {

// gzip (window 16+15), zlib (15) or raw deflate (-15) of `data`.
std::string deflated(std::string_view data, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound plus some slack leaves room for the whole output, so the single deflate call with
  // Z_FINISH must reach the end of the stream.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli(std::string_view data) {
  // The encoder reads this as the capacity of the buffer and overwrites it with the length
  // written, which then trims the string.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Sizes are written in hexadecimal: 250 bytes in pieces of 100 give chunks headed "64", "64" and
// "32". The closing zero chunk carries a trailer field, so the meter has to read past trailers
// too.
std::string chunked(std::string_view body, size_t piece) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += piece) {
    const std::string_view part = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size;
    out += part;
    out += "\r\n";
  }
  return out + "0\r\nX-Trailer: 1\r\n\r\n";
}

// Feeds the answer in small pieces, as a relay meets it.
size_t measure(const std::string& answer, size_t cap, bool& within) {
  DecodedMeter meter(cap);
  within = true;
  // The pieces ignore the structure of the answer, so chunk size lines and compressed data are
  // split at arbitrary points. Feeding ends at the first false.
  for (size_t at = 0; at < answer.size() && within; at += 1000)
    within = meter.feed(std::string_view(answer).substr(at, 1000));
  return meter.decoded();
}

TEST(DecodedMeter, CountsTheBodyAsItsReceiverDecodesIt) {
  const std::string page(300'000, 'p');
  const std::string gzip = deflated(page, 16 + 15);
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip},
      {"gzip, chunked",
       "HTTP/1.1 200 OK\r\ncontent-encoding: GZIP\r\ntransfer-encoding: chunked\r\n\r\n" + chunked(gzip, 100)},
      {"deflate", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + deflated(page, 15)},
      {"raw deflate", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + deflated(page, -15)},
      {"br", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + brotli(page)},
      {"gzip twice", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\n\r\n" + deflated(gzip, 16 + 15)},
      {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool within = false;
    // The cap of 1,048,576 lies well above the 300,000 bytes of the page, so a wrong count cannot
    // hide behind a cut.
    EXPECT_EQ(measure(c.answer, size_t{1} << 20, within), page.size());
    EXPECT_TRUE(within);
  }
  // A body without a content coding is left to the relay's budget, however long.
  for (const std::string& plain : {"HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + page,
                                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(page, 7000),
                                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + page}) {
    bool within = false;
    // The page is 300 times the cap, so a count of zero shows that the body was not measured at
    // all.
    EXPECT_EQ(measure(plain, 1000, within), 0u);
    EXPECT_TRUE(within);
  }
}

// A few hundred kilobytes that inflate to gigabytes are stopped at the cap, whichever way they are
// wrapped.
TEST(DecodedMeter, StopsAnAnswerThatInflatesPastTheCap) {
  const std::string zeros(size_t{64} << 20, '\0');
  const std::string bomb = deflated(zeros, 16 + 15);
  // 64 MiB shrink to less than 100 KiB, so the compressed size alone would not give the answer
  // away.
  ASSERT_LT(bomb.size(), size_t{100} << 10);
  // Undoing the outer coding yields only the small inner stream; the cap is passed in the second
  // decoder.
  const std::string layered = deflated(bomb, 16 + 15);
  const std::string answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb,
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(bomb, 4096),
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\n\r\n" + layered,
      "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + brotli(zeros),
  };
  for (const std::string& answer : answers) {
    bool within = true;
    const size_t decoded = measure(answer, size_t{4} << 20, within);
    EXPECT_FALSE(within);
    EXPECT_GT(decoded, size_t{4} << 20);
    // Staying below twice the cap shows that decoding stopped early instead of running through all
    // 64 MiB.
    EXPECT_LT(decoded, size_t{8} << 20);
  }
}

}  // namespace
}  // namespace lumadrift::agent::web
