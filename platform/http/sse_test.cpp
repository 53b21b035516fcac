/*
 * Checks the event-stream parser on literal text, then the reader against a real loopback HTTP
 * server. Most parser cases go through parse(), which joins the events of feed() and finish(), so
 * a case is just input pieces and expected events. Events are compared with SseEvent's defaulted
 * equality, so a wrong id or retry fails a case just as wrong data does.
 */
#include "platform/http/sse.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::http {

// Printed by GoogleTest when a comparison fails.
void PrintTo(const SseEvent& e, std::ostream* os) {
  *os << "{event=" << e.event << " data=\"" << e.data << "\" id=" << e.id.value_or("-")
      << " retry=" << (e.retry ? std::to_string(*e.retry) : "-") << "}";
}

namespace {

// The fields left out keep their defaults: type "message", no id and no retry time.
SseEvent message(std::string data) { return SseEvent{.data = std::move(data)}; }

// One parser with default limits takes all pieces; finish() runs last, so an event left open by
// the input ends up at the end of the result.
std::vector<SseEvent> parse(const std::vector<std::string>& pieces) {
  SseParser parser;
  std::vector<SseEvent> events;
  for (const auto& piece : pieces) {
    for (auto& e : parser.feed(piece)) events.push_back(std::move(e));
  }
  for (auto& e : parser.finish()) events.push_back(std::move(e));
  return events;
}

struct ParserCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<SseEvent> expected;
};

// In the split CRLF case the first piece ends at CR, so the LF opening the second is dropped; its
// final CR ends a blank line and dispatches "a\nb", and the lone LF of the third piece adds
// nothing. The NUL case gives its length, 18, because a string built from the bare literal would
// stop at the NUL.
TEST(SseParser, FramingAndFields) {
  const std::vector<ParserCase> cases = {
      {"one event", {"data: hello\n\n"}, {message("hello")}},
      {"data lines joined with LF", {"data: a\ndata: b\ndata\n\n"}, {message("a\nb\n")}},
      {"named event, then the type resets",
       {"event: delta\ndata: 1\n\ndata: 2\n\n"},
       {SseEvent{.event = "delta", .data = "1"}, message("2")}},
      {"CRLF, lone CR and LF all end lines",
       {"data: a\r\n\r\ndata: b\r\rdata: c\n\n"},
       {message("a"), message("b"), message("c")}},
      {"CRLF split across pieces is one line break", {"data: a\r", "\ndata: b\r\n\r", "\n"}, {message("a\nb")}},
      {"CR at the end of a piece, then a new line", {"data: a\r", "data: b\r\r"}, {message("a\nb")}},
      {"line split inside the field name", {"da", "ta: sp", "lit\n", "\n"}, {message("split")}},
      {"comments are ignored", {": keep-alive\ndata: x\n:another\n\n"}, {message("x")}},
      {"only one leading space is removed", {"data:  two\ndata:none\n\n"}, {message(" two\nnone")}},
      {"a field without colon has an empty value", {"data\n\n"}, {message("")}},
      {"no event for an empty data buffer", {"event: ping\n\n: c\n\nid: 3\n\n"}, {}},
      {"unknown fields are ignored", {"foo: bar\nData: no\ndata: yes\n\n"}, {message("yes")}},
      {"colon inside the value is kept", {"data: {\"a\":\"b:c\"}\n\n"}, {message("{\"a\":\"b:c\"}")}},
      {"id is kept for later events, empty id clears it",
       {"id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n"},
       {SseEvent{.data = "a", .id = "7"}, SseEvent{.data = "b", .id = "7"}, message("c")}},
      {"id containing NUL is ignored", {std::string("id: 1\0 2\ndata: a\n\n", 18)}, {message("a")}},
      {"retry with digits only",
       {"retry: 1500\ndata: a\n\nretry: 15x\nretry: -1\nretry:\ndata: b\n\n"},
       {SseEvent{.data = "a", .retry = 1500}, SseEvent{.data = "b", .retry = 1500}}},
      {"byte-order mark before the first line", {"\xEF\xBB\xBF", "data: bom\n\n"}, {message("bom")}},
      {"ended stream dispatches a complete but unclosed event", {"data: last\n"}, {message("last")}},
      {"ended stream drops a cut-off line", {"data: whole\n\ndata: {\"trunc"}, {message("whole")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.pieces), c.expected) << c.name;
  }
}

// The same transcript fed whole, byte by byte and in odd-sized pieces gives the same events.
TEST(SseParser, ResultDoesNotDependOnHowTheBytesArrive) {
  // Mixes CRLF, LF and lone CR line ends. The "\\n" in the third event is a backslash and an n,
  // which the parser must pass on unchanged; the real newline in the expected data comes from
  // joining two data lines.
  const std::string transcript =
      ": stream opened\r\n"
      "event: message_start\r\ndata: {\"type\":\"message_start\"}\r\n\r\n"
      "event: content_block_delta\ndata: {\"text\":\"Hel\"}\n\n"
      "id: 42\rdata: {\"text\":\"lo\\n\"}\rdata: second line\r\r"
      "retry: 3000\nevent: message_stop\ndata: {}\n\n";
  const std::vector<SseEvent> whole = parse({transcript});
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[2].data, "{\"text\":\"lo\\n\"}\nsecond line");
  EXPECT_EQ(whole[3].event, "message_stop");
  // The last block has no id line; 42 is carried over from the event before.
  EXPECT_EQ(whole[3].id, "42");
  EXPECT_EQ(whole[3].retry, 3000);

  // Size 1 separates every CR from its LF; the larger sizes move the cuts to other places.
  for (size_t size : {1u, 2u, 3u, 7u, 16u}) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < transcript.size(); at += size) pieces.push_back(transcript.substr(at, size));
    EXPECT_EQ(parse(pieces), whole) << "pieces of " << size;
  }
}

TEST(SseReader, ReadsEventsOverTheWire) {
  LoopbackServer loopback;
  loopback.server().Post("/v1/stream", [](const httplib::Request&, httplib::Response& res) {
    // The cuts fall inside a JSON string and between a CR and its LF; the ping comment and its
    // blank line must produce no event.
    std::vector<std::string> pieces = {"event: delta\r\ndata: {\"t\":\"He", "llo\"}\r", "\n\r\n: ping\n\n",
                                       "data: [DONE]\n\n"};
    res.set_chunked_content_provider("text/event-stream",
                                     [pieces, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                       // The provider is called again for each piece, so the
                                       // position lives in the lambda's own next; done() ends the
                                       // chunked body.
                                       if (next == pieces.size()) {
                                         sink.done();
                                         return true;
                                       }
                                       const std::string& piece = pieces[next++];
                                       return sink.write(piece.data(), piece.size());
                                     });
  });
  loopback.start();

  Client client;
  StreamingResponse response =
      client.stream(Request{.method = "POST", .url = loopback.url("/v1/stream"), .body = "{}"});
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  SseReader reader(response);
  EXPECT_EQ(reader.next(), (SseEvent{.event = "delta", .data = "{\"t\":\"Hello\"}"}));
  EXPECT_EQ(reader.next(), message("[DONE]"));
  EXPECT_EQ(reader.next(), std::nullopt);
  // A second call after the end must give nullopt again.
  EXPECT_EQ(reader.next(), std::nullopt);
}

// A server that never ends a line or an event cannot grow memory without bound.
TEST(SseParser, LinesAndEventsBeyondTheirLimitsFail) {
  // Returns the error's message, or "(no error)" when every piece was accepted. finish() is not
  // called, since the limits are enforced while feeding.
  const auto body_error = [](SseLimits limits, const std::vector<std::string>& pieces) -> std::string {
    SseParser parser(limits);
    try {
      for (const auto& piece : pieces) parser.feed(piece);
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::Body);
      return e.message();
    }
    return "(no error)";
  };
  // Nine pieces of "da" reach 16 bytes at the eighth and fail with 18 at the ninth. With six-byte
  // values the event check sees 7, 13, 20 and then 27, so the fourth line fails.
  const SseLimits small{.max_line_bytes = 16, .max_event_bytes = 24};
  // A line trickled in pieces, never ended.
  EXPECT_EQ(body_error(small, std::vector<std::string>(9, "da")),
            "error reading a body from connection: an event-stream line is longer than 16 bytes");
  // One long line inside a single piece.
  EXPECT_NE(body_error(small, {"data: " + std::string(20, 'x') + "\n"}), "(no error)");
  // Short lines whose data add up past the event limit.
  EXPECT_EQ(body_error(small, std::vector<std::string>(5, "data: 123456\n")),
            "error reading a body from connection: an event-stream event is longer than 24 bytes");
  // At the limits, and many events each within them, pass.
  EXPECT_EQ(body_error(small, {"data: 1234567890\n", "data: 1234567890\n\n"}), "(no error)");
  // "data: 1234567890" is exactly 16 bytes. Each dispatch empties the data, so 100 events do not
  // add up.
  EXPECT_EQ(body_error(small, std::vector<std::string>(100, "data: 1234567890\n\n")), "(no error)");
}

}  // namespace
}  // namespace lumadrift::http
