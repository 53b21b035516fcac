#pragma once
// Newline-delimited JSON (one value a line) read from a streamed response. The reader hands out
// the lines; parsing them is the caller's business.

#include <optional>
#include <string>

#include "platform/http/streaming_response.h"

namespace lumadrift::http {

class NdjsonReader {
 public:
  explicit NdjsonReader(StreamingResponse& response);

  // The next non-blank line without its line ending (LF or CRLF); a last line without a newline
  // counts. nullopt at the end of the body. Throws HttpError as the response does.
  std::optional<std::string> next_line();

 private:
  StreamingResponse& response_;
  std::string buffer_;
  size_t start_ = 0;  // where the unread text begins in buffer_
  bool ended_ = false;
};

}  // namespace lumadrift::http
