/*
 * Reads text from streams in chunks, so that a large file need not be held whole. utf8_text_stream
 * looks at the first two bytes and wraps the raw stream in one that yields UTF-8; text_shape can
 * then run over such a stream to classify it and count its lines. window_start turns a requested
 * offset into a zero-based line using that total, and numbered_lines prints the lines from there.
 * The last two functions that read do so from the stream's current position and do not rewind it.
 */
#include "agent-core/src/files/text_window.h"
#include "platform/base/utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace lumadrift::agent::tools {
namespace {

constexpr size_t kChunk = 1 << 16;
constexpr size_t kBinaryProbe = 8192;
constexpr size_t kShownLineBytes = 2000;

// Calls `piece` with every piece of the stream in order.
template <typename Piece>
void for_each_piece(std::istream& in, Piece&& piece) {
  std::string buffer(kChunk, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A short last read sets the stream's fail state but still delivers bytes, so gcount decides,
    // not the state.
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (!piece(std::string_view(buffer.data(), got))) return;
  }
}

// Serves the raw stream's bytes as UTF-8: passed through, or decoded from UTF-16 a piece at a time.
class Utf8TextBuf final : public std::streambuf {
 public:
  Utf8TextBuf(std::unique_ptr<std::istream> raw, TextEncoding encoding, std::string prefix)
      : raw_(std::move(raw)), encoding_(encoding), out_(std::move(prefix)) {
    // The prefix is the first get area; when it is empty, the first read goes straight to
    // underflow.
    setg(out_.data(), out_.data(), out_.data() + out_.size());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // One fill may yield no text, as when a lone byte only lands in carry_, so filling repeats
    // until there is output or the end. The pointers are set again afterwards because out_ may
    // have moved.
    out_.clear();
    while (out_.empty() && !done_) fill();
    setg(out_.data(), out_.data(), out_.data() + out_.size());
    return out_.empty() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  void fill() {
    std::string in(kChunk, '\0');
    raw_->read(in.data(), static_cast<std::streamsize>(in.size()));
    in.resize(static_cast<size_t>(raw_->gcount()));
    if (in.empty()) {
      done_ = true;
      // Half a unit or an unpaired high surrogate at the end becomes one U+FFFD, even when both
      // are pending.
      if (encoding_ != TextEncoding::Utf8 && (!carry_.empty() || high_ != 0)) append_utf8(out_, 0xFFFD);
      return;
    }
    if (encoding_ == TextEncoding::Utf8) {
      out_ = std::move(in);
      return;
    }
    std::string bytes = std::move(carry_);
    bytes += in;
    carry_.clear();
    const bool big = encoding_ == TextEncoding::Utf16Be;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
      const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
      // Little-endian bytes 41 00 give 0x00 << 8 | 0x41, the letter A.
      const uint32_t unit = big ? (b0 << 8 | b1) : (b1 << 8 | b0);
      if (high_ != 0) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
          high_ = 0;
          continue;
        }
        // The high surrogate had no partner. The current unit is not used up by this: it is judged
        // below and may itself open a new pair.
        append_utf8(out_, 0xFFFD);
        high_ = 0;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_ = unit;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out_, 0xFFFD);
      } else {
        append_utf8(out_, unit);
      }
    }
    carry_ = bytes.substr(i);
  }

  std::unique_ptr<std::istream> raw_;
  TextEncoding encoding_;
  std::string out_;
  std::string carry_;  // an odd byte left from the last piece
  uint32_t high_ = 0;  // a high surrogate waiting for its pair
  bool done_ = false;
};

class Utf8TextStream final : public std::istream {
 public:
  Utf8TextStream(std::unique_ptr<std::istream> raw, TextEncoding encoding, std::string prefix)
      : std::istream(nullptr), buf_(std::move(raw), encoding, std::move(prefix)) {
    // The base is built before buf_, so it starts without a buffer and in a bad state; rdbuf sets
    // the buffer and clears that state.
    rdbuf(&buf_);
  }

 private:
  Utf8TextBuf buf_;
};

}  // namespace

std::unique_ptr<std::istream> utf8_text_stream(std::unique_ptr<std::istream> raw, TextEncoding& encoding) {
  char mark[2];
  raw->read(mark, 2);
  const auto got = static_cast<size_t>(raw->gcount());
  const std::string_view start(mark, got);
  encoding = start == "\xFF\xFE"   ? TextEncoding::Utf16Le
             : start == "\xFE\xFF" ? TextEncoding::Utf16Be
                                   : TextEncoding::Utf8;
  // Without a UTF-16 mark the bytes already read are content and go back in front; a mark is
  // dropped.
  return std::make_unique<Utf8TextStream>(std::move(raw), encoding,
                                          encoding == TextEncoding::Utf8 ? std::string(start) : std::string());
}

bool TextScan::add(std::string_view piece) {
  if (shape_.check != TextCheck::Text || piece.empty()) return shape_.check == TextCheck::Text;
  // Only the first 8192 bytes are probed: with 8000 seen, 192 of this piece are searched. Testing
  // seen_ first keeps the unsigned subtraction from wrapping.
  if (seen_ < kBinaryProbe && piece.substr(0, kBinaryProbe - seen_).find('\0') != std::string_view::npos) {
    shape_.check = TextCheck::Binary;
    return false;
  }
  seen_ += piece.size();
  if (!utf8_.add(piece)) {
    shape_.check = TextCheck::NotUtf8;
    return false;
  }
  // memchr is vectorised: a file of gigabytes is counted at the speed of reading it.
  for (const char *at = piece.data(), *end = piece.data() + piece.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr; ++at) {
    ++shape_.lines;
  }
  last_ = piece.back();
  return true;
}

TextShape TextScan::finish() const {
  TextShape shape = shape_;
  // Catches a multi-byte sequence cut off by the end of the input, which add cannot tell from one
  // continuing in the next piece.
  if (shape.check == TextCheck::Text && !utf8_.finish()) shape.check = TextCheck::NotUtf8;
  // A last line without a line feed counts too: "a\nb" has one line feed and two lines.
  if (last_ != '\n') ++shape.lines;
  return shape;
}

TextShape text_shape(std::istream& in) {
  TextScan scan;
  for_each_piece(in, [&](std::string_view piece) { return scan.add(piece); });
  return scan.finish();
}

// Positive offsets count from 1 and negative ones from the end: with 10 lines, 3 gives 2, -2 gives
// 8 and -20 gives 0.
uint64_t window_start(const std::optional<int64_t>& offset, uint64_t total) {
  if (!offset) return 0;
  const int64_t off = *offset;
  if (off >= 1) return std::min<uint64_t>(static_cast<uint64_t>(off) - 1, total);
  if (off == 0) return 0;
  // Negating the smallest int64_t would overflow, so its magnitude is written out.
  const uint64_t back = off == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63 : static_cast<uint64_t>(-off);
  return back >= total ? 0 : total - back;
}

// Takes the zero-based range from start up to but not including end: 2 and 4 print the lines
// numbered 3 and 4.
std::string numbered_lines(std::istream& in, uint64_t start, uint64_t end) {
  std::string out;
  uint64_t line = 0;
  std::string kept;   // the line's first bytes, one more than a cut line shows
  uint64_t size = 0;  // the line's whole length
  char last = 0;      // its last byte: a "\r" before the line feed is not part of it
  const auto put = [&](bool lf) {
    // Only size shrinks; kept still holds the "\r", and the cut to size below drops it.
    if (lf && size > 0 && last == '\r') --size;
    if (size > kShownLineBytes) {
      out += fmt::format("{:>6}\t{}... (line truncated, {} chars total)\n", line + 1,
                         utf8::byte_prefix(kept, kShownLineBytes), size);
    } else {
      out += fmt::format("{:>6}\t{}\n", line + 1, std::string_view(kept).substr(0, static_cast<size_t>(size)));
    }
  };
  bool open_line = false;  // bytes of a line without its line feed yet
  for_each_piece(in, [&](std::string_view piece) {
    while (!piece.empty() && line < end) {
      const size_t lf = piece.find('\n');
      const std::string_view part = piece.substr(0, lf == std::string_view::npos ? piece.size() : lf);
      // An empty part leaves last alone, so a "\r" that ended the previous piece is still seen
      // when this one starts with the line feed.
      if (line >= start && !part.empty()) {
        // kept stops at 2001 bytes while size goes on, so a 5000-byte line still reports its full
        // length.
        if (kept.size() <= kShownLineBytes) kept.append(part.substr(0, kShownLineBytes + 1 - kept.size()));
        size += part.size();
        last = part.back();
      }
      if (lf == std::string_view::npos) {
        open_line = true;
        break;
      }
      if (line >= start) put(true);
      kept.clear();
      size = 0;
      last = 0;
      open_line = false;
      ++line;
      piece.remove_prefix(lf + 1);
    }
    return line < end;
  });
  // Text ending in a line feed leaves open_line false, so no empty extra line is printed.
  if (open_line && line >= start && line < end) put(false);
  return out;
}

}  // namespace lumadrift::agent::tools
