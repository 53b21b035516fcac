#include "agent-core/src/tools/text_window.h"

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
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (!piece(std::string_view(buffer.data(), got))) return;
  }
}

}  // namespace

bool TextScan::add(std::string_view piece) {
  if (shape_.check != TextCheck::Text || piece.empty()) return shape_.check == TextCheck::Text;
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
  if (shape.check == TextCheck::Text && !utf8_.finish()) shape.check = TextCheck::NotUtf8;
  if (last_ != '\n') ++shape.lines;
  return shape;
}

TextShape text_shape(std::istream& in) {
  TextScan scan;
  for_each_piece(in, [&](std::string_view piece) { return scan.add(piece); });
  return scan.finish();
}

uint64_t window_start(const std::optional<int64_t>& offset, uint64_t total) {
  if (!offset) return 0;
  const int64_t off = *offset;
  if (off >= 1) return std::min<uint64_t>(static_cast<uint64_t>(off) - 1, total);
  if (off == 0) return 0;
  const uint64_t back = off == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63 : static_cast<uint64_t>(-off);
  return back >= total ? 0 : total - back;
}

std::string numbered_lines(std::istream& in, uint64_t start, uint64_t end) {
  std::string out;
  uint64_t line = 0;
  std::string kept;   // the line's first bytes, one more than a cut line shows
  uint64_t size = 0;  // the line's whole length
  char last = 0;      // its last byte: a "\r" before the line feed is not part of it
  const auto put = [&](bool lf) {
    if (lf && size > 0 && last == '\r') --size;
    if (size > kShownLineBytes) {
      size_t cut = kShownLineBytes;
      while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
      out += fmt::format("{:>6}\t{}... (line truncated, {} chars total)\n", line + 1,
                         std::string_view(kept).substr(0, cut), size);
    } else {
      out += fmt::format("{:>6}\t{}\n", line + 1, std::string_view(kept).substr(0, static_cast<size_t>(size)));
    }
  };
  bool open_line = false;  // bytes of a line without its line feed yet
  for_each_piece(in, [&](std::string_view piece) {
    while (!piece.empty() && line < end) {
      const size_t lf = piece.find('\n');
      const std::string_view part = piece.substr(0, lf == std::string_view::npos ? piece.size() : lf);
      if (line >= start && !part.empty()) {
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
  if (open_line && line >= start && line < end) put(false);
  return out;
}

}  // namespace lumadrift::agent::tools
