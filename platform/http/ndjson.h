#pragma once
// Newline-delimited JSON (one value a line) read from a streamed response. The reader hands out
// the lines; parsing them is the caller's business.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/http/streaming_response.h"

namespace lumadrift::http {

class NdjsonReader {
 public:
  static constexpr size_t kDefaultMaxLineBytes = size_t{16} << 20;

  explicit NdjsonReader(StreamingResponse& response, size_t max_line_bytes = kDefaultMaxLineBytes);

  // The next non-blank line without its line ending (LF or CRLF); a last line without a newline
  // counts. nullopt at the end of the body. Throws HttpError as the response does, and HttpError
  // (kind Body) for a line longer than the limit.
  std::optional<std::string> next_line();

 private:
  StreamingResponse& response_;
  size_t max_line_bytes_;
  std::string buffer_;
  size_t start_ = 0;  // where the unread text begins in buffer_
  bool ended_ = false;
};

}  // namespace lumadrift::http
