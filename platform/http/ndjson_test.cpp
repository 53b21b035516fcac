/*
 * Feeds NdjsonReader chunked responses from a server in the test process and checks the lines that
 * come out. read_lines writes one piece per provider call, so a test chooses where the body is
 * split; the limit test streams without end instead.
 */
#include "platform/http/ndjson.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::http {
namespace {

// Serves `pieces` as a chunked body and returns every line the reader hands out.
std::vector<std::string> read_lines(std::vector<std::string> pieces) {
  LoopbackServer loopback;
  // The handler and the provider each keep a copy of `pieces`, since the provider is called after
  // the handler has returned.
  loopback.server().Get("/ndjson", [pieces](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson",
                                     [pieces, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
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
  StreamingResponse response = client.stream(Request{.url = loopback.url("/ndjson")});
  NdjsonReader reader(response);
  std::vector<std::string> lines;
  while (auto line = reader.next_line()) lines.push_back(*line);
  // Asking again after the end must give nullopt once more and not repeat the last line.
  EXPECT_EQ(reader.next_line(), std::nullopt);
  return lines;
}

TEST(NdjsonReader, SplitsLinesAcrossPieces) {
  using Lines = std::vector<std::string>;
  // The second line is split between its key and its value and must come back whole.
  EXPECT_EQ(read_lines({"{\"a\":1}\n{\"b\":", "2}\n", "{\"done\":true}\n"}),
            (Lines{"{\"a\":1}", "{\"b\":2}", "{\"done\":true}"}));
  // Blank lines (also CRLF and whitespace-only ones) are skipped; CRLF endings are removed.
  EXPECT_EQ(read_lines({"\n{\"a\":1}\r\n\r\n  \n", "{\"b\":2}\r", "\n"}), (Lines{"{\"a\":1}", "{\"b\":2}"}));
  // A last line without a newline counts.
  EXPECT_EQ(read_lines({"{\"a\":1}\n{\"last\"", ":true}"}), (Lines{"{\"a\":1}", "{\"last\":true}"}));
  // With no pieces, done() is called at once and the empty body yields no lines.
  EXPECT_EQ(read_lines({}), Lines{});
}

TEST(NdjsonReader, ALineBeyondTheLimitFails) {
  LoopbackServer loopback;
  loopback.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    // Goes on for as long as the writes succeed, so the reader has to be the side that gives up.
    res.set_chunked_content_provider("application/x-ndjson", [](size_t, httplib::DataSink& sink) {
      const std::string piece(4096, 'x');  // never a newline
      return sink.write(piece.data(), piece.size());
    });
  });
  loopback.start();
  Client client;
  StreamingResponse response = client.stream(Request{.url = loopback.url("/endless")});
  // 65,536 bytes are exactly 16 pieces of 4,096. The limit must be exceeded, not just reached, so
  // the reader fails only once it holds data from a 17th piece.
  NdjsonReader reader(response, 64 * 1024);
  try {
    reader.next_line();
    FAIL() << "an endless line must fail";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Body);
    EXPECT_EQ(e.message(), "error reading a body from connection: a JSON line is longer than 65536 bytes");
  }
}

}  // namespace
}  // namespace lumadrift::http
