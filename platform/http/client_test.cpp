/*
 * Drives Client against a server inside the test process and checks what the caller gets back:
 * headers, redirects, streamed pieces, and the kind of HttpError for each way a transfer can fail.
 * Where a server is used, its handlers are registered first, then start is called, then the
 * request is made. Handlers that stall wait on loopback.stopping() or on a token the test cancels,
 * each with an upper bound in seconds. Failures are caught by expect_http_error and compared by
 * kind, in places also by message.
 */
#include "platform/http/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/http/testing/loopback_server.h"

namespace lumadrift::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs `body` and returns the HttpError it throws; fails the test when it throws nothing.
template <typename F>
HttpError expect_http_error(F&& body) {
  try {
    body();
  } catch (const HttpError& e) {
    return e;
  }
  // Non-fatal, because a fatal gtest assertion can only be used in a function returning void. The
  // placeholder returned below gives the caller something to compare; the test is already marked
  // as failed, even if it expects kind Request.
  ADD_FAILURE() << "no HttpError thrown";
  return HttpError(HttpErrorKind::Request, "none");
}

TEST(HttpClient, SendsDefaultHeadersUserAgentAndJson) {
  LoopbackServer loopback;
  loopback.server().Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
    // The handler answers with what it received, so the checks below look at what went over the
    // wire and not at what the client was configured with.
    nlohmann::json seen = {{"ua", req.get_header_value("User-Agent")},
                           {"team", req.get_header_value("X-Team")},
                           {"trace", req.get_header_value("X-Trace")}};
    res.set_content(seen.dump(), "application/json");
  });
  loopback.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Seen", req.get_header_value("Content-Type"));
    res.set_header("X-Team-Seen", req.get_header_value("X-Team"));
    res.set_content(req.body, "application/json");
  });
  loopback.start();

  Client client(ClientOptions{.default_headers = {{"X-Team", "blue"}, {"X-Trace", "default"}},
                              .user_agent = "LumaDrift-test/1.0"});

  // The name is written in another case than the default "X-Trace", so the override works only if
  // the two are matched without case.
  Request request{.url = loopback.url("/headers"), .headers = {{"x-trace", "overridden"}}};
  Response got = client.send(request);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.header("content-type"), "application/json");
  auto seen = nlohmann::json::parse(got.body);
  EXPECT_EQ(seen["ua"], "LumaDrift-test/1.0");
  EXPECT_EQ(seen["team"], "blue");
  EXPECT_EQ(seen["trace"], "overridden");  // a request header replaces the default, not added twice

  nlohmann::json body = {{"model", "m"}, {"text", "héllo"}};
  // The extra header must displace the default "blue" here too, while post_json adds the
  // Content-Type that `extra` lacks.
  Response echoed = client.post_json(loopback.url("/echo"), body, {{"X-Team", "red"}});
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.header("X-Content-Type-Seen"), "application/json");
  EXPECT_EQ(echoed.header("X-Team-Seen"), "red");
  // Compared as parsed values, so formatting does not matter, but the non-ASCII "é" must survive
  // the round trip.
  EXPECT_EQ(nlohmann::json::parse(echoed.body), body);
}

TEST(HttpClient, NonSuccessStatusIsReturnedAndRedirectsKeepOnlyFinalHeaders) {
  LoopbackServer loopback;
  loopback.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("{\"error\":\"no such model\"}", "application/json");
  });
  loopback.server().Post("/overloaded", [](const httplib::Request&, httplib::Response& res) {
    // A 5xx answer is not thrown, so both this status and the Retry-After header have to reach the
    // caller, who decides whether to try again.
    res.status = 529;
    res.set_header("Retry-After", "7");
    res.set_content("busy", "text/plain");
  });
  loopback.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    // Marks the 302 answer itself. If headers of an earlier hop leaked into the final response,
    // X-From would show up in the result for "/new".
    res.set_header("X-From", "old");
    res.set_redirect("/new", 302);
  });
  loopback.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("moved here", "text/plain");
  });
  loopback.start();
  Client client;

  Response missing = client.get(loopback.url("/missing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":\"no such model\"}");

  Response busy = client.post_json(loopback.url("/overloaded"), nlohmann::json::object());
  EXPECT_EQ(busy.status, 529);
  EXPECT_EQ(busy.header("retry-after"), "7");

  Response moved = client.get(loopback.url("/old"));
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body, "moved here");
  EXPECT_EQ(moved.header("X-From"), std::nullopt);
  EXPECT_EQ(moved.header("Location"), std::nullopt);

  // The same URL with following switched off: now the 302 is the final answer, and the header that
  // was dropped above must be present.
  Client no_follow(ClientOptions{.follow_redirects = false});
  Response redirect = no_follow.get(loopback.url("/old"));
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("X-From"), "old");
}

TEST(HttpClient, StreamedBodyArrivesPieceByPiece) {
  LoopbackServer loopback;
  runtime::CancellationToken first_seen;  // used as a one-shot signal from the test to the handler
  loopback.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // cpp-httplib calls the provider repeatedly until it calls done() or returns false. `step`
    // lives in the lambda between those calls, hence `mutable`.
    res.set_chunked_content_provider("text/plain", [&, step = 0](size_t, httplib::DataSink& sink) mutable {
      if (step == 0) {
        ++step;
        return sink.write("first", 5);
      }
      if (step == 1) {
        ++step;
        // The second piece is written only after the client has the first: a client that waited
        // for the whole body would never get here.
        first_seen.wait_for(10s);
        return sink.write("second", 6);
      }
      sink.done();
      return true;
    });
  });
  loopback.start();

  Client client;
  StreamingResponse response = client.stream(Request{.url = loopback.url("/slow")});
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(response.next_chunk(), "first");
  // Has to come after the first chunk is in hand: the handler holds back "second" until this fires
  // or 10 seconds pass.
  first_seen.cancel();
  // Only the remainder is returned, without the "first" that next_chunk already took. The pull
  // after it finds the body finished and gives nullopt.
  EXPECT_EQ(response.read_all(), "second");
  EXPECT_EQ(response.next_chunk(), std::nullopt);
}

TEST(HttpClient, IdleAndTotalTimeoutsFailABodyThatStalls) {
  LoopbackServer loopback;
  loopback.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&, sent = false](size_t, httplib::DataSink& sink) mutable {
      if (!sent) {
        sent = true;
        return sink.write("partial", 7);
      }
      // Holds the connection open and silent until stopping() fires or 60 seconds pass, far longer
      // than the 300 ms limits under test.
      loopback.stopping().wait_for(60s);
      return false;
    });
  });
  loopback.server().Get("/silent",
                        [&](const httplib::Request&, httplib::Response&) { loopback.stopping().wait_for(60s); });
  loopback.start();

  // Each case leaves one limit able to act: the first sets no total time-out, and the second
  // raises the idle time-out to 60 s, so only the total of 300 ms can end the wait early.
  for (ClientOptions options :
       {ClientOptions{.idle_timeout = 300ms}, ClientOptions{.idle_timeout = 60s, .total_timeout = 300ms}}) {
    SCOPED_TRACE(options.total_timeout ? "total" : "idle");
    Client client(options);
    StreamingResponse response = client.stream(Request{.url = loopback.url("/stall")});
    // Bytes that arrived before the stall are still delivered; it is the next pull that fails.
    EXPECT_EQ(response.next_chunk(), "partial");
    HttpError error = expect_http_error([&] { response.next_chunk(); });
    EXPECT_EQ(error.kind(), HttpErrorKind::Timeout);
    EXPECT_THAT(error.message(), HasSubstr("error reading a body"));
    EXPECT_THAT(error.message(), HasSubstr("connection"));
    // The failure sticks: a later pull does not restart the wait.
    EXPECT_EQ(expect_http_error([&] { response.next_chunk(); }).kind(), HttpErrorKind::Timeout);
  }

  // A per-request idle time-out also covers a server that never answers at all.
  Client patient;
  // No head ever arrives in time, so send throws instead of returning a Response. The client's own
  // idle time-out is the default 300 s, so only the request's 300 ms can run out before the
  // handler's 60 s wait does.
  HttpError silent =
      expect_http_error([&] { patient.send(Request{.url = loopback.url("/silent"), .idle_timeout = 300ms}); });
  EXPECT_EQ(silent.kind(), HttpErrorKind::Timeout);
}

TEST(HttpClient, BodyCutOffMidStreamReportsAConnectionReadError) {
  LoopbackServer loopback;
  // Chunked framing cut before the terminating chunk, and a Content-Length that is never reached.
  loopback.server().Get("/cut-chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [sent = false](size_t, httplib::DataSink& sink) mutable {
      if (sent) return false;  // makes the server drop the connection
      sent = true;
      const std::string event = "data: {\"a\":1}\n\n";
      return sink.write(event.data(), event.size());
    });
  });
  loopback.server().Get("/cut-length", [](const httplib::Request&, httplib::Response& res) {
    // Announces 100 bytes and delivers 10: the first call has offset 0 and writes them, the next
    // has offset 10 and returns false, so the remaining 90 never come.
    res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      return sink.write("0123456789", 10);
    });
  });
  loopback.start();
  Client client;

  for (const char* path : {"/cut-chunked", "/cut-length"}) {
    SCOPED_TRACE(path);
    StreamingResponse response = client.stream(Request{.url = loopback.url(path)});
    std::string received;
    // Pulls until something is thrown. If the cut were taken for a normal end, next_chunk would
    // give nullopt, the loop would stop and expect_http_error would fail the test.
    HttpError error = expect_http_error([&] {
      while (auto chunk = response.next_chunk()) received += *chunk;
    });
    EXPECT_FALSE(received.empty());  // what arrived before the cut is handed out first
    EXPECT_EQ(error.kind(), HttpErrorKind::Body);
    EXPECT_THAT(error.message(), HasSubstr("error reading a body"));
    EXPECT_THAT(error.message(), HasSubstr("connection"));
  }
}

TEST(HttpClient, ConnectRefusedNamesTheHost) {
  int port = 0;
  {
    // Finds a port with no listener: the server takes one, its number is noted, and the server is
    // destroyed at the end of this scope before the client connects.
    LoopbackServer closed;
    closed.start();
    port = closed.port();
  }
  Client client;
  HttpError error = expect_http_error([&] { client.get(fmt::format("http://127.0.0.1:{}/x", port)); });
  EXPECT_EQ(error.kind(), HttpErrorKind::Connect);
  EXPECT_THAT(error.message(), HasSubstr(fmt::format("127.0.0.1:{}", port)));
}

TEST(HttpClient, CancellationFromAnotherThreadStopsAStalledTransferAtOnce) {
  LoopbackServer loopback;
  // Each handler says when it has started to stall; the token is cancelled only then.
  std::latch head_stalled(1);
  std::latch body_stalled(1);
  loopback.server().Get("/no-head", [&](const httplib::Request&, httplib::Response&) {
    head_stalled.count_down();
    loopback.stopping().wait_for(60s);
  });
  loopback.server().Get("/no-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&, sent = false](size_t, httplib::DataSink& sink) mutable {
      if (!sent) {
        sent = true;
        return sink.write("x", 1);
      }
      // Reached only on a call after "x" was written, so the cancellation is released while the
      // body is stalled and not while the head is awaited.
      body_stalled.count_down();
      loopback.stopping().wait_for(60s);
      return false;
    });
  });
  loopback.start();
  // 120 s is longer than the handlers' 60 s waits and the 30 s guard below, so an idle time-out
  // cannot pass for a cancellation.
  Client client(ClientOptions{.idle_timeout = 120s});

  // The thread cancels its own copy of the token, which relies on copies sharing one state. The
  // latch is held by reference and must outlive the thread; the joins below see to that.
  auto cancel_once = [](std::latch& stalled, runtime::CancellationToken token) {
    return std::thread([&stalled, token] {
      stalled.wait();
      token.cancel();
    });
  };
  const auto started = std::chrono::steady_clock::now();

  runtime::CancellationToken waiting_for_head;
  std::thread canceller = cancel_once(head_stalled, waiting_for_head);
  HttpError head_error = expect_http_error([&] { client.get(loopback.url("/no-head"), waiting_for_head); });
  // Joined before `canceller` is assigned again, since assigning to a std::thread that is still
  // joinable calls std::terminate.
  canceller.join();
  EXPECT_EQ(head_error.kind(), HttpErrorKind::Cancelled);
  EXPECT_EQ(head_error.message(), "request cancelled");

  runtime::CancellationToken reading_body;
  StreamingResponse response = client.stream(Request{.url = loopback.url("/no-body")}, reading_body);
  EXPECT_EQ(response.next_chunk(), "x");
  // Started only after "x" has been received, so the cancellation cannot hit the first pull.
  canceller = cancel_once(body_stalled, reading_body);
  EXPECT_EQ(expect_http_error([&] { response.next_chunk(); }).kind(), HttpErrorKind::Cancelled);
  canceller.join();

  // Generous guard: both waits ended long before any time-out could have ended them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  // A token that fired before the call must stop the request as well, not just one that fires
  // during a transfer.
  runtime::CancellationToken already;
  already.cancel();
  EXPECT_EQ(expect_http_error([&] { client.get(loopback.url("/no-head"), already); }).kind(), HttpErrorKind::Cancelled);
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
  Client client(ClientOptions{.default_headers = {{"X-Ok", "1"}}});
  // The cases are a CR LF that would begin a second header line, a NUL inside a value, a colon in
  // a name, and an empty name. The explicit length 3 keeps the NUL: built from the bare literal,
  // the string would end after "a".
  for (Headers bad : std::vector<Headers>{
           {{"X-Evil", "a\r\nInjected: 1"}}, {{"X-Evil", std::string("a\0b", 3)}}, {{"Bad:Name", "v"}}, {{"", "v"}}}) {
    // Kind Request, and not Connect, shows that the header is refused before the address matters.
    // The client's default header is well formed, so the fault lies in `bad` alone.
    HttpError error = expect_http_error([&] { client.send(Request{.url = "http://127.0.0.1:1/", .headers = bad}); });
    EXPECT_EQ(error.kind(), HttpErrorKind::Request) << bad[0].first;
  }
}

// A body longer than the cap fails instead of being gathered whole; the cap is the client's, and a
// request may set its own.
TEST(HttpClient, BodiesBeyondTheCapFail) {
  LoopbackServer loopback;
  loopback.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100'000, 'x'), "text/plain");
  });
  loopback.start();
  Client capped(ClientOptions{.max_body_bytes = 50'000});
  HttpError error = expect_http_error([&] { capped.get(loopback.url("/big")); });
  EXPECT_EQ(error.kind(), HttpErrorKind::Body);
  EXPECT_EQ(error.message(), "error reading a body from connection: the body is longer than 50000 bytes");

  // The limit is inclusive: 100,000 bytes pass a cap of 100,000, although the client's own cap is
  // 50,000. The plain client below runs with the default of 128 MiB.
  Request wider{.url = loopback.url("/big"), .max_body_bytes = 100'000};
  EXPECT_EQ(capped.send(wider).body.size(), 100'000u);
  EXPECT_EQ(Client().get(loopback.url("/big")).body.size(), 100'000u);
}

// The client's socket, seen from the server while the request is open, is close-on-exec, so a
// child process inherits no connection.
TEST(HttpClient, SocketsAreCloseOnExec) {
  LoopbackServer loopback;
  // Stands for "not found"; F_GETFD gives a non-negative value for an open descriptor.
  int client_flags = -1;
  loopback.server().Get("/peer", [&](const httplib::Request& req, httplib::Response& res) {
    // Client and server share one process, so the client's socket is listed among this process's
    // own descriptors. Reading /proc ties the test to Linux.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      sockaddr_in local{};
      socklen_t length = sizeof local;
      // Passes over files, pipes and other descriptors that have no socket name, and over sockets
      // that are not IPv4.
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
      // The remote port seen by the server is the local port of the client's end, which picks out
      // the right descriptor. sin_port is in network byte order, hence ntohs.
      if (ntohs(local.sin_port) == req.remote_port) client_flags = ::fcntl(fd, F_GETFD);
    }
    res.set_content("seen", "text/plain");
  });
  loopback.start();
  EXPECT_EQ(Client().get(loopback.url("/peer")).body, "seen");
  // Fatal on purpose: -1 has every bit set, so the flag check below would succeed on a socket that
  // was never found.
  ASSERT_NE(client_flags, -1) << "the client's socket was not found";
  EXPECT_TRUE(client_flags & FD_CLOEXEC);
}

// The address check runs where the socket is opened, after name resolution: a name that leads to a
// refused address fails, whatever it resolved to when the caller looked earlier.
TEST(HttpClient, TheAddressCheckSeesWhereTheConnectionGoes) {
  LoopbackServer loopback;
  loopback.server().Get("/x",
                        [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  loopback.start();
  // A name instead of a literal address, so resolution takes place first. It may yield both IPv6
  // and IPv4 addresses, so the test asks only that the callback ran, not how often or with which
  // family.
  const std::string url = fmt::format("http://localhost:{}/x", loopback.port());
  std::vector<int> families;
  Request allowed{.url = url};
  allowed.allow_address = [&](const sockaddr& address) {
    families.push_back(address.sa_family);
    return true;
  };
  EXPECT_EQ(Client().send(allowed).body, "ok");
  EXPECT_FALSE(families.empty());

  // The same URL was answered just above, so a Connect failure here comes from the callback's
  // refusal and not from an unreachable server.
  Request refused{.url = url};
  refused.allow_address = [](const sockaddr&) { return false; };
  HttpError error = expect_http_error([&] { Client().send(refused); });
  EXPECT_EQ(error.kind(), HttpErrorKind::Connect);
  EXPECT_THAT(error.message(), HasSubstr("is not an address this request may reach"));
}

}  // namespace
}  // namespace lumadrift::http
