/*
 * Cuts a streamed body into lines, wherever its chunks happen to break. next_line serves what
 * buffer_ already holds before pulling another chunk, and text left over at the end of the body
 * becomes the last line.
 */
#include "platform/http/ndjson.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/http/errors.h"

namespace lumadrift::http {

namespace {

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

NdjsonReader::NdjsonReader(StreamingResponse& response, size_t max_line_bytes)
    : response_(response), max_line_bytes_(max_line_bytes) {}

std::optional<std::string> NdjsonReader::next_line() {
  // Marks how far the search has got, so a line spread over many chunks is not searched from its
  // start each time.
  size_t scanned = start_;
  while (true) {
    const char* base = buffer_.data();
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a search within the buffer; nothing is copied.
    if (const void* lf = std::memchr(base + scanned, '\n', buffer_.size() - scanned)) {
      size_t at = static_cast<size_t>(static_cast<const char*>(lf) - base);
      std::string_view line(base + start_, at - start_);
      start_ = at + 1;
      scanned = start_;
      if (blank(line)) continue;
      // back() is valid because a line that is not blank has at least one character.
      if (line.back() == '\r') line.remove_suffix(1);
      return std::string(line);
    }
    scanned = buffer_.size();
    if (ended_) break;
    // Drop what has been handed out before growing the buffer.
    buffer_.erase(0, start_);
    // Shifts with the erased prefix: with start_ at 8 and 13 bytes buffered, it goes from 13 to 5.
    scanned -= start_;
    start_ = 0;
    if (buffer_.size() > max_line_bytes_) {
      throw HttpError(HttpErrorKind::Body,
                      fmt::format("error reading a body from connection: a JSON line is longer than {} bytes",
                                  max_line_bytes_));
    }
    if (auto chunk = response_.next_chunk()) {
      buffer_ += *chunk;
    } else {
      ended_ = true;
    }
  }
  std::string_view rest(buffer_.data() + start_, buffer_.size() - start_);
  // Leaves nothing unread, so later calls return nullopt again.
  start_ = buffer_.size();
  if (blank(rest)) return std::nullopt;
  if (rest.back() == '\r') rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace lumadrift::http
