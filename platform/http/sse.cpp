/*
 * Turns event-stream bytes, cut at arbitrary points, into SseEvent values. feed() splits each
 * piece into lines and passes them to line(), which gathers fields until a blank line makes
 * dispatch() close the event. A line cut by the end of a piece waits in partial_, so pieces must
 * be fed in order to the same parser. SseReader pulls chunks from the response, queues the events
 * they complete and hands them out one at a time.
 */
#include "platform/http/sse.h"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "platform/http/errors.h"

namespace lumadrift::http {

namespace {

// The first CR or LF in [begin, end), or end. Most event text has no CR at all, so the CR search
// result is kept between calls and only redone once passed.
struct LineScanner {
  const char* end;
  // Null means not searched yet, end means no CR is left. Without this memory, every line of an
  // LF-only piece would rescan the rest for a CR.
  const char* next_cr = nullptr;

  const char* find(const char* from) {
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
    if (next_cr != end && (next_cr == nullptr || next_cr < from)) {
      const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<size_t>(end - from)));
      next_cr = cr != nullptr ? cr : end;
    }
    const char* line_end = lf != nullptr ? lf : end;
    return next_cr < line_end ? next_cr : line_end;
  }
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<SseEvent> SseParser::feed(std::string_view bytes) {
  std::vector<SseEvent> out;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // An empty piece leaves skip_lf_ set, so a CRLF split around it still counts as one break.
  if (p == end) return out;
  if (skip_lf_) {
    skip_lf_ = false;
    if (*p == '\n') ++p;
  }
  LineScanner scanner{end};
  while (p < end) {
    const char* stop = scanner.find(p);
    // Checked before anything is stored, and the carried part counts too: 10 bytes held plus 7 new
    // ones break a limit of 16.
    if (partial_.size() + static_cast<size_t>(stop - p) > limits_.max_line_bytes) {
      too_long("line", limits_.max_line_bytes);
    }
    if (stop == end) {
      partial_.append(p, static_cast<size_t>(end - p));
      break;
    }
    if (partial_.empty()) {
      line(std::string_view(p, static_cast<size_t>(stop - p)), out);
    } else {
      partial_.append(p, static_cast<size_t>(stop - p));
      line(partial_, out);
      partial_.clear();
    }
    p = stop + 1;
    if (*stop == '\r') {
      if (p == end) {
        // Whether an LF follows is unknown here; taken as a blank line, it would dispatch the
        // event early.
        skip_lf_ = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
  }
  return out;
}

std::vector<SseEvent> SseParser::finish() {
  std::vector<SseEvent> out;
  partial_.clear();
  if (has_fields_) dispatch(out);
  skip_lf_ = false;
  first_line_ = true;
  return out;
}

void SseParser::line(std::string_view text, std::vector<SseEvent>& out) {
  if (first_line_) {
    first_line_ = false;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  }
  if (text.empty()) {
    dispatch(out);
    return;
  }
  if (text.front() == ':') return;  // comment

  std::string_view field = text;
  std::string_view value;
  if (const void* colon = std::memchr(text.data(), ':', text.size())) {
    size_t at = static_cast<size_t>(static_cast<const char*>(colon) - text.data());
    field = text.substr(0, at);
    value = text.substr(at + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  has_fields_ = true;

  if (field == "data") {
    // The extra byte stands for the joining newline and is counted on the first line as well.
    if (data_.size() + value.size() + 1 > limits_.max_event_bytes) too_long("event", limits_.max_event_bytes);
    // has_data_ is tested, not data_, so that an empty first data line still gets its newline.
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_type_.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) {
      if (value.empty()) {
        last_id_.reset();
      } else {
        last_id_.emplace(value);
      }
    }
  } else if (field == "retry") {
    int ms = 0;
    if (all_digits(value)) {
      // A number too large for int fails here and leaves the earlier retry_ in place.
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec == std::errc()) retry_ = ms;
    }
  }
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
  has_fields_ = false;
  if (!has_data_) {
    event_type_.clear();
    return;
  }
  SseEvent& event = out.emplace_back();
  if (!event_type_.empty()) event.event = std::move(event_type_);
  event.data = std::move(data_);
  // Copied, not moved, since later events carry the same id.
  event.id = last_id_;
  event.retry = retry_;
  event_type_.clear();
  data_.clear();
  has_data_ = false;
}

void SseParser::too_long(const char* what, size_t limit) const {
  throw HttpError(HttpErrorKind::Body,
                  fmt::format("error reading a body from connection: an event-stream {} is longer than {} bytes", what,
                              limit));
}

SseReader::SseReader(StreamingResponse& response, SseLimits limits) : response_(response), parser_(limits) {}

std::optional<SseEvent> SseReader::next() {
  // Loops because a chunk may complete no event, for example a lone comment.
  while (head_ == queue_.size()) {
    if (ended_) return std::nullopt;
    queue_.clear();
    head_ = 0;
    if (auto chunk = response_.next_chunk()) {
      queue_ = parser_.feed(*chunk);
    } else {
      ended_ = true;
      queue_ = parser_.finish();
    }
  }
  return std::move(queue_[head_++]);
}

}  // namespace lumadrift::http
