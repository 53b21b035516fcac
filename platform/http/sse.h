#pragma once
// Server-sent events: a push parser for the text/event-stream format and a reader that pulls a
// streamed response through it.
//
// Lines end at CR, LF or CRLF (a CRLF may be split between two pieces). A line that starts with ":"
// is a comment; "field: value" drops one space after the colon; a line without a colon is a field
// with an empty value. "data" lines are joined with "\n"; a blank line dispatches the event unless
// no data line was seen. "id" (without NUL) sets the last event id, which later events keep;
// "retry" with only digits sets the reconnection time, which later events keep too. Other fields are
// ignored. A line or an event's data longer than its limit fails with HttpError (kind Body): a
// server that never ends a line cannot grow memory without bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/streaming_response.h"

namespace lumadrift::http {

struct SseEvent {
  std::string event = "message";
  std::string data;
  std::optional<std::string> id;
  std::optional<int> retry;

  bool operator==(const SseEvent&) const = default;
};

struct SseLimits {
  size_t max_line_bytes = size_t{16} << 20;
  size_t max_event_bytes = size_t{16} << 20;  // the joined data of one event
};

class SseParser {
 public:
  explicit SseParser(SseLimits limits = {}) : limits_(limits) {}

  // The events completed by `bytes`, in order.
  std::vector<SseEvent> feed(std::string_view bytes);
  // Ends the stream. An event whose field lines all ended but whose closing blank line never came
  // is still dispatched (servers that close right after the last event lose nothing); an
  // unterminated last line is discarded, since a cut-off line may be a truncated one.
  std::vector<SseEvent> finish();

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);
  void dispatch(std::vector<SseEvent>& out);
  [[noreturn]] void too_long(const char* what, size_t limit) const;

  SseLimits limits_;

  std::string partial_;     // a line not yet ended, carried between pieces
  bool skip_lf_ = false;    // the last piece ended with CR: an LF that follows belongs to it
  bool first_line_ = true;  // a byte-order mark may precede the first line
  bool has_data_ = false;
  bool has_fields_ = false;  // any field line since the last dispatch
  std::string data_;
  std::string event_type_;
  std::optional<std::string> last_id_;
  std::optional<int> retry_;
};

class SseReader {
 public:
  explicit SseReader(StreamingResponse& response, SseLimits limits = {});

  // The next event; nullopt at the end of the body. Throws HttpError as the response does.
  std::optional<SseEvent> next();

 private:
  StreamingResponse& response_;
  SseParser parser_;
  std::vector<SseEvent> queue_;
  size_t head_ = 0;
  bool ended_ = false;
};

}  // namespace lumadrift::http
