#include "agent-core/src/web_fetch/decoded_meter.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/ascii.h"

namespace lumadrift::agent::web {
namespace {

// One content coding being undone; its output goes to the next.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Appends what `in` decodes to; false when the data is not of this coding (the receiver fails
  // then too, so nothing more is counted).
  virtual bool decode(std::string_view in, std::string& out, size_t room) = 0;
};

class ZlibDecoder final : public Decoder {
 public:
  explicit ZlibDecoder(bool gzip) {
    // gzip: the gzip wrapper; deflate: the zlib wrapper or, as receivers also accept, raw deflate.
    ok_ = inflateInit2(&z_, gzip ? 16 + MAX_WBITS : MAX_WBITS) == Z_OK;
    gzip_ = gzip;
  }
  ~ZlibDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  bool decode(std::string_view in, std::string& out, size_t room) override {
    if (!ok_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buffer[65536];
    while (out.size() <= room) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z_.avail_out);
      if (rc == Z_STREAM_END) {
        started_ = true;
        // Concatenated gzip members are decoded one after another, as receivers do.
        if (!gzip_ || z_.avail_in == 0 || inflateReset(&z_) != Z_OK) return true;
        continue;
      }
      if (rc == Z_DATA_ERROR && !gzip_ && !started_ && !raw_) {
        // "deflate" without the zlib wrapper, which receivers also take.
        raw_ = true;
        inflateEnd(&z_);
        ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
        if (!ok_) return false;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        continue;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      started_ = started_ || z_.total_out > 0;
      if (z_.avail_out != 0) return true;  // all input taken and all output given
    }
    return true;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool gzip_ = false;
  bool raw_ = false;
  bool started_ = false;
};

class BrotliDecoder final : public Decoder {
 public:
  BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override {
    if (state_) BrotliDecoderDestroyInstance(state_);
  }
  bool decode(std::string_view in, std::string& out, size_t room) override {
    if (!state_) return false;
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    size_t avail_in = in.size();
    uint8_t buffer[65536];
    while (out.size() <= room) {
      uint8_t* next_out = buffer;
      size_t avail_out = sizeof buffer;
      const BrotliDecoderResult rc =
          BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
      if (rc == BROTLI_DECODER_RESULT_ERROR) return false;
      if (rc == BROTLI_DECODER_RESULT_SUCCESS || rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
    }
    return true;
  }

 private:
  BrotliDecoderState* state_;
};

}  // namespace

struct DecodedMeter::State {
  enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Raw, Done };
  size_t cap;
  size_t decoded = 0;
  bool over = false;
  Phase phase = Phase::Head;
  std::string pending;  // an incomplete line or head
  size_t chunk_left = 0;
  std::vector<std::unique_ptr<Decoder>> decoders;  // in the order they are undone
  bool failed = false;                             // a coding could not be undone: nothing more counts

  void count(std::string_view body) {
    if (failed || body.empty()) return;
    std::string current(body);
    const size_t room = cap - std::min(cap, decoded);
    for (auto& decoder : decoders) {
      std::string next;
      // A little past the cap is enough to know; a receiver that holds more than the cap between
      // two codings is past it too.
      if (!decoder->decode(current, next, room)) {
        failed = true;
        return;
      }
      if (next.size() > room) {
        decoded = cap + 1;
        over = true;
        return;
      }
      current = std::move(next);
    }
    decoded += current.size();
    if (decoded > cap) over = true;
  }

  void head(std::string_view text) {
    // The status line, then the fields; an informational answer (other than a switch of protocol)
    // is followed by the real one.
    const size_t space = text.find(' ');
    const int status = space == std::string_view::npos ? 0 : std::atoi(std::string(text.substr(space + 1, 3)).c_str());
    if (status >= 100 && status < 200 && status != 101) return;  // stays in Head
    bool chunked = false;
    std::vector<std::string> codings;
    size_t pos = text.find("\r\n");
    while (pos != std::string_view::npos && pos + 2 < text.size()) {
      const size_t end = text.find("\r\n", pos + 2);
      const std::string_view line =
          text.substr(pos + 2, end == std::string_view::npos ? std::string_view::npos : end - pos - 2);
      pos = end;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string name = ascii_lower(trim(line.substr(0, colon)));
      const std::string value = ascii_lower(line.substr(colon + 1));
      std::string_view rest = value;
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string token(trim(rest.substr(0, comma)));
        if (name == "transfer-encoding" && token == "chunked") chunked = true;
        if (name == "content-encoding" && !token.empty() && token != "identity") codings.push_back(token);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    // The codings were applied in the order listed, so they are undone from the last.
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
      if (*it == "gzip" || *it == "x-gzip") {
        decoders.push_back(std::make_unique<ZlibDecoder>(true));
      } else if (*it == "deflate") {
        decoders.push_back(std::make_unique<ZlibDecoder>(false));
      } else if (*it == "br") {
        decoders.push_back(std::make_unique<BrotliDecoder>());
      } else {
        break;  // a coding the receiver does not undo: what it keeps is counted as it is
      }
    }
    // A switched protocol (a WebSocket) carries frames, not a body, and a body without a content
    // coding is as large as what is sent: the relay's byte budget bounds both (a large video over
    // plain HTTP is no bomb).
    phase = status == 101 || decoders.empty() ? Phase::Done : chunked ? Phase::ChunkSize : Phase::Body;
  }

  void feed(std::string_view bytes) {
    while (!bytes.empty() && !over) {
      switch (phase) {
        case Phase::Head: {
          pending.append(bytes);
          bytes = {};
          const size_t end = pending.find("\r\n\r\n");
          if (end == std::string::npos) {
            // A head this long is not one the receiver takes; it is measured as it comes.
            if (pending.size() > (size_t{1} << 20)) phase = Phase::Raw;
            break;
          }
          std::string rest = pending.substr(end + 4);
          const std::string text = pending.substr(0, end);
          pending.clear();
          head(text);
          if (!rest.empty()) feed(rest);
          return;
        }
        case Phase::Body:
          count(bytes);
          bytes = {};
          break;
        case Phase::Raw:
          decoded += bytes.size();
          if (decoded > cap) over = true;
          bytes = {};
          break;
        case Phase::ChunkSize:
        case Phase::ChunkEnd:
        case Phase::Trailer: {
          const size_t nl = bytes.find('\n');
          pending.append(bytes.substr(0, nl));
          if (pending.size() > 4096) {
            phase = Phase::Raw;  // not chunked after all: measured as it comes
            break;
          }
          if (nl == std::string_view::npos) {
            bytes = {};
            break;
          }
          bytes.remove_prefix(nl + 1);
          std::string line = std::move(pending);
          pending.clear();
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (phase == Phase::ChunkEnd) {
            phase = Phase::ChunkSize;
          } else if (phase == Phase::Trailer) {
            if (line.empty()) phase = Phase::Done;
          } else {
            char* end = nullptr;
            const unsigned long long size = std::strtoull(line.c_str(), &end, 16);
            if (end == line.c_str()) {
              phase = Phase::Raw;
              break;
            }
            chunk_left = static_cast<size_t>(size);
            phase = size == 0 ? Phase::Trailer : Phase::ChunkData;
          }
          break;
        }
        case Phase::ChunkData: {
          const size_t take = std::min(chunk_left, bytes.size());
          count(bytes.substr(0, take));
          chunk_left -= take;
          bytes.remove_prefix(take);
          if (chunk_left == 0) phase = Phase::ChunkEnd;
          break;
        }
        case Phase::Done: bytes = {}; break;
      }
    }
  }
};

DecodedMeter::DecodedMeter(size_t cap) : state_(std::make_unique<State>()) { state_->cap = cap; }
DecodedMeter::~DecodedMeter() = default;

bool DecodedMeter::feed(std::string_view bytes) {
  if (!state_->over) state_->feed(bytes);
  return !state_->over;
}

size_t DecodedMeter::decoded() const { return state_->decoded; }
bool DecodedMeter::over() const { return state_->over; }

}  // namespace lumadrift::agent::web
