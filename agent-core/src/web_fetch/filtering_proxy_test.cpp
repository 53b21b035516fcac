/*
 * Tests the filtering proxy end to end over real loopback sockets: raw clients, and at the end a
 * headless browser, send requests through it and the tests check both the answers and what arrived
 * at the servers behind it. The fixture runs a page server that the proxy is allowed to reach and
 * a counting TCP server that it is not, so a refusal is proved by a status line together with a
 * hit count of zero. Most requests go through `ask`, which adds the credential, half-closes and
 * reads to the end; tests that talk both ways drive the socket themselves. Handlers run on server
 * threads, so what they record is shared through a mutex or atomics.
 */
#include "agent-core/src/web_fetch/filtering_proxy.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "agent-core/src/web_fetch/renderers.h"
#include "platform/base/encoding.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::agent::web {
namespace {

using http::testing::LoopbackServer;

// A TCP server on 127.0.0.1 that counts every connection it accepts (a hit of any kind, even one
// that never sends a request) and hands each to `serve`, if set.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve = {}) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address leaves the port at 0, so the kernel picks a free one at bind; getsockname must
    // read it back before `port_` means anything.
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // One thread accepts and serves in turn, so a `serve` that blocks holds up later clients and
    // the destructor's join. The thread starts last, once the socket listens and the port is
    // known.
    thread_ = std::thread([this] {
      while (true) {
        const int client = ::accept(fd_, nullptr, nullptr);
        // Either sign ends the loop: accept failing, or a client that got in while the destructor
        // was stopping the server. Such a late client is closed without being counted.
        if (client < 0 || stopping_) {
          if (client >= 0) ::close(client);
          return;
        }
        // Counted before `serve_` runs and before any byte is read, so a bare connect already
        // shows up in `hits()`.
        ++hits_;
        if (serve_) serve_(client);
        ::close(client);
      }
    });
  }
  ~RawServer() {
    // The flag has to be set before the shutdown that wakes the blocked accept. The descriptor is
    // closed only after the join, so its number cannot be reused while the thread may still accept
    // on it.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int hits() const { return hits_.load(); }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> hits_{0};
  std::thread thread_;
};

// Reads until the peer closes (or `until` appears); the generous limit only keeps a broken proxy
// from hanging the test.
std::string read_until(int fd, std::string_view until = {}) {
  std::string out;
  char buffer[65536];
  // The empty check matters: searching for an empty string succeeds at position 0, which would end
  // the loop before the first read.
  while (until.empty() || out.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The limit applies to each wait, not to the whole read. A timeout, an error and a close all
    // end the loop alike, and the caller gets whatever came so far.
    if (::poll(&p, 1, 60'000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  // May hold bytes past `until`, since a read takes whatever is there. Callers that compare the
  // whole result rely on the peer sending nothing more until it is spoken to.
  return out;
}

// The caller owns the returned descriptor and must close it. A failed connect is recorded as a
// test failure but does not stop the test.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test process. A send may take only part of the text, so the loop drops
    // what went out and goes on.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the proxy may close early on purpose
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// With no CRLF the whole text is returned, so an empty answer gives an empty status and fails any
// comparison with a status line.
std::string status_of(std::string_view response) { return std::string(response.substr(0, response.find("\r\n"))); }

class FilteringProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_.server().Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_target_ = req.target;
      seen_proxy_credential_ = req.has_header("Proxy-Authorization");
      seen_host_ = req.get_header_value("Host");
      res.set_content("hello from the page server", "text/plain");
    });
    page_.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "text/plain");
    });
    page_.start();
  }

  std::unique_ptr<FilteringProxy> proxy(FilteringProxyOptions options = {}) {
    // The page server is added only when the test named no exceptions; a test that sets its own
    // list has to include every local destination it wants served.
    if (options.exceptions.empty()) options.exceptions.push_back({"127.0.0.1", page_.port()});
    return std::make_unique<FilteringProxy>(std::move(options));
  }

  static std::string credential(const FilteringProxy& p) {
    return "Proxy-Authorization: Basic " + base64_encode(p.endpoint().username + ":" + p.endpoint().password) + "\r\n";
  }

  // Sends `head` (with the proxy's credential after the request line) and returns all of the answer.
  static std::string ask(const FilteringProxy& p, std::string_view request_line, std::string_view rest = "\r\n",
                         bool with_credential = true) {
    const int fd = connect_to(p.endpoint().port);
    // `rest` carries the remaining fields and the blank line that ends the head. The default, a
    // lone CRLF, means no further fields; a `rest` without the blank line leaves the head
    // unfinished.
    send_text(fd, std::string(request_line) + "\r\n" + (with_credential ? credential(p) : "") + std::string(rest));
    ::shutdown(fd, SHUT_WR);
    // The write side is already shut, so the proxy sees the end of input after the request.
    // Reading goes on until the proxy closes its side, whatever the status was.
    std::string answer = read_until(fd);
    ::close(fd);
    return answer;
  }

  // Guards the three `seen_` fields, which the /hello handler writes on a server thread and the
  // tests read on their own.
  std::mutex mutex_;
  // An empty target means the /hello handler never ran, which is how tests show that a request was
  // not forwarded.
  std::string seen_target_, seen_host_;
  // Starts as true so that the check for false passes only if the handler ran and found no such
  // field.
  bool seen_proxy_credential_ = true;
  // After what their handlers write, so that they stop before it goes.
  LoopbackServer page_;
  // The local port that is on no exception list. It has no `serve`, so it counts a connection and
  // closes it at once.
  RawServer private_;
};

TEST_F(FilteringProxyTest, ServesTheAllowedDestinationInAbsoluteFormAndThroughATunnel) {
  auto p = proxy();
  const std::string page = "127.0.0.1:" + std::to_string(page_.port());
  // The target carries a query and a fragment: "/hello?x=1#frag" must arrive as "/hello?x=1", as a
  // fragment is not part of a request.
  const std::string answer = ask(*p, "GET http://" + page + "/hello?x=1#frag HTTP/1.1",
                                 "Host: " + page + "\r\nProxy-Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_NE(answer.find("hello from the page server"), std::string::npos);
  {
    std::lock_guard lock(mutex_);
    // The server gets the origin form, its own Host and none of the proxy's fields.
    EXPECT_EQ(seen_target_, "/hello?x=1");
    EXPECT_EQ(seen_host_, page);
    EXPECT_FALSE(seen_proxy_credential_);
  }

  const int fd = connect_to(p->endpoint().port);
  send_text(fd, "CONNECT " + page + " HTTP/1.1\r\n" + credential(*p) + "\r\n");
  // Stopping at the blank line keeps the proxy's reply apart from the page's answer. Nothing can
  // follow it yet, because the page server speaks only after the request sent below.
  EXPECT_EQ(read_until(fd, "\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
  // "Connection: close" makes the page server end the connection, which lets the unbounded read
  // below finish.
  send_text(fd, "GET /hello HTTP/1.1\r\nHost: " + page + "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(read_until(fd).find("hello from the page server"), std::string::npos);
  ::close(fd);
  EXPECT_EQ(p->refused(), 0u);
}

// Every spelling of a local destination other than the allowed one is refused before any
// connection, in both request forms.
TEST_F(FilteringProxyTest, RefusesEveryOtherLocalDestination) {
  FilteringProxyOptions options;
  options.exceptions = {{"127.0.0.1", page_.port()}, {"page.test", page_.port()}};
  // Two test names resolve to this machine; "localhost" as the system says.
  options.resolve = [](const std::string& host, uint16_t port) {
    std::vector<ConnectedAddress> out;
    if (host == "page.test" || host == "public.test") out.push_back({AF_INET, {127, 0, 0, 1}, port});
    addrinfo* found = nullptr;
    if (host == "localhost" && ::getaddrinfo("localhost", nullptr, nullptr, &found) == 0) {
      for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        out.push_back(ConnectedAddress::of(*ai->ai_addr));
        // The lookup was made without a service, so the addresses come back without a port and the
        // requested one is filled in.
        out.back().port = port;
      }
      ::freeaddrinfo(found);
    }
    return out;
  };
  auto p = proxy(options);
  const std::string port = std::to_string(private_.port());
  for (const std::string& authority :
       {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port, "0x7f.1:" + port, "2130706433:" + port,
        "0177.0.0.1:" + port, "[::ffff:127.0.0.1]:" + port, "127.1:" + port, "page.test:" + port, "public.test:" + port,
        "public.test:" + std::to_string(page_.port())}) {
    SCOPED_TRACE(authority);
    EXPECT_EQ(status_of(ask(*p, "CONNECT " + authority + " HTTP/1.1")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_of(ask(*p, "GET http://" + authority + "/probe HTTP/1.1", "Host: x\r\n\r\n")),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_of(ask(*p, "GET ws://" + authority + "/socket HTTP/1.1",
                            "Host: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")),
              "HTTP/1.1 403 Forbidden");
  }
  // The 403 alone would not show that no connection was tried first; the count does, as it
  // includes connections that never send a byte.
  EXPECT_EQ(private_.hits(), 0);
  // The allowed destination by name is served.
  EXPECT_EQ(status_of(ask(*p, "GET http://page.test:" + std::to_string(page_.port()) + "/hello HTTP/1.1",
                          "Host: page.test\r\n\r\n")),
            "HTTP/1.1 200 OK");
}

// A name is resolved once per request and the connection goes to the address that was checked: a
// resolver that answers a public address first and this machine afterwards cannot switch it.
TEST_F(FilteringProxyTest, ConnectsToTheAddressItChecked) {
  // Atomic because the resolver is called from the proxy's side while the test reads the count. It
  // is declared before the proxy, so it outlives the resolver that refers to it.
  std::atomic<int> lookups{0};
  FilteringProxyOptions options;
  // Keeps the attempt at the outside address from taking the default ten seconds.
  options.connect_timeout = std::chrono::seconds(3);
  options.resolve = [&](const std::string&, uint16_t port) {
    const bool first = lookups++ == 0;
    return std::vector<ConnectedAddress>{first ? ConnectedAddress{AF_INET, {93, 184, 216, 34}, port}
                                               : ConnectedAddress{AF_INET, {127, 0, 0, 1}, port}};
  };
  auto p = proxy(options);
  const std::string answer = ask(*p, "CONNECT rebind.test:" + std::to_string(private_.port()) + " HTTP/1.1");
  // The public address cannot be reached from the test machine; what matters is where it went.
  EXPECT_NE(status_of(answer), "HTTP/1.1 200 Connection established");
  EXPECT_EQ(lookups.load(), 1);
  EXPECT_EQ(private_.hits(), 0);
  // A name with both kinds of address may reach only its public one, listed second.
  options.resolve = [&](const std::string&, uint16_t port) {
    return std::vector<ConnectedAddress>{{AF_INET, {127, 0, 0, 1}, port}, {AF_INET, {93, 184, 216, 34}, port}};
  };
  auto mixed = proxy(options);
  // The local address, listed first, must be skipped and must not condemn the whole name. The
  // connect to the second may still fail on the test machine, so only a 403 is ruled out.
  EXPECT_NE(status_of(ask(*mixed, "CONNECT both.test:" + std::to_string(private_.port()) + " HTTP/1.1")),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(private_.hits(), 0);
}

TEST_F(FilteringProxyTest, ServesOnlyItsOwnCredential) {
  auto p = proxy();
  const std::string line = "GET http://127.0.0.1:" + std::to_string(page_.port()) + "/hello HTTP/1.1";
  // The correct value, used below under the wrong scheme, in the wrong field and with a character
  // appended, so that each of those cases differs from a valid request in one point.
  const std::string right = base64_encode(p->endpoint().username + ":" + p->endpoint().password);
  for (const std::string& field :
       {std::string(), "Proxy-Authorization: Basic " + base64_encode("render:guess") + "\r\n",
        "Proxy-Authorization: Bearer " + right + "\r\n", "Authorization: Basic " + right + "\r\n",
        "Proxy-Authorization: Basic " + right + "x\r\n"}) {
    SCOPED_TRACE(field);
    // The last argument stops `ask` from adding the valid credential, which would hide the field
    // under test.
    const std::string answer = ask(*p, line, field + "Host: x\r\n\r\n", false);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 407 Proxy Authentication Required");
    EXPECT_NE(answer.find("\r\nProxy-Authenticate: Basic realm="), std::string::npos);
  }
  {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(seen_target_.empty());
  }
  // The same request line succeeds with the credential, so the 407 answers above were due to the
  // credential and not to the request.
  EXPECT_EQ(status_of(ask(*p, line, "Host: x\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(FilteringProxyTest, RefusesMalformedRequests) {
  auto p = proxy();
  const std::string page = "127.0.0.1:" + std::to_string(page_.port());
  // `line` has no CRLF, which `ask` adds; `rest` has to bring the blank line that ends the head.
  struct Case {
    std::string line;
    std::string rest;
  };
  // The less obvious cases: a bare LF followed by a second request line must not count as a line
  // end; the NUL case passes its length, 12, because a plain literal would stop at the NUL; port
  // 70000 would become 4464 if cut to 16 bits; "+80" is a form that lenient number parsers accept.
  const std::vector<Case> cases = {
      {"GET /hello HTTP/1.1", "Host: " + page + "\r\n\r\n"},  // origin form: no destination
      {"GET https://" + page + "/hello HTTP/1.1", "\r\n"},    // TLS goes through CONNECT
      {"GET ftp://" + page + "/ HTTP/1.1", "\r\n"},
      {"GET http://" + page + "/hello HTTP/2.0", "\r\n"},
      {"GET  http://" + page + "/hello HTTP/1.1", "\r\n"},
      {"GET http://" + page + "/hello", "\r\n"},
      {"G(T http://" + page + "/hello HTTP/1.1", "\r\n"},
      {"GET http://" + page + "/hello HTTP/1.1", "No colon here\r\n\r\n"},
      {"GET http://" + page + "/hello HTTP/1.1", "X-A: 1\r\n folded\r\n\r\n"},
      {"GET http://" + page + "/hello HTTP/1.1", "X-A: 1\nGET http://" + page + "/big HTTP/1.1\r\n\r\n"},
      {"GET http://" + page + "/hello HTTP/1.1", std::string("X-A: a\0b\r\n\r\n", 12)},
      {"GET http:///hello HTTP/1.1", "\r\n"},
      {"CONNECT 127.0.0.1 HTTP/1.1", "\r\n"},
      {"CONNECT 127.0.0.1:0 HTTP/1.1", "\r\n"},
      {"CONNECT 127.0.0.1:70000 HTTP/1.1", "\r\n"},
      {"CONNECT 127.0.0.1:+80 HTTP/1.1", "\r\n"},
      {"CONNECT user@" + page + " HTTP/1.1", "\r\n"},
      {"CONNECT [::1:" + std::to_string(page_.port()) + " HTTP/1.1", "\r\n"},
      {"CONNECT :" + std::to_string(page_.port()) + " HTTP/1.1", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " | " + c.rest);
    // The credential is valid in each case, so a 400 shows that the request's form was rejected,
    // not its sender.
    EXPECT_EQ(status_of(ask(*p, c.line, c.rest)), "HTTP/1.1 400 Bad Request");
  }
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(seen_target_.empty());
}

TEST_F(FilteringProxyTest, BoundsTheHeadAndTheBytesRelayed) {
  FilteringProxyOptions options;
  options.max_head_bytes = size_t{8} << 10;
  // Far below the 1 MiB body of /big, so the budget runs out in the middle of the answer.
  options.max_total_bytes = size_t{64} << 10;
  auto p = proxy(options);
  const std::string line = "GET http://127.0.0.1:" + std::to_string(page_.port()) + "/big HTTP/1.1";
  // A head that never ends, and one that ends past the bound.
  EXPECT_EQ(status_of(ask(*p, line, "X-Long: " + std::string(size_t{100} << 10, 'a'))),
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(status_of(ask(*p, line, "X-Long: " + std::string(size_t{9} << 10, 'a') + "\r\n\r\n")),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // The answer is cut once the proxy's budget is spent.
  const std::string answer = ask(*p, line, "Host: x\r\n\r\n");
  // The status line went out before the budget was spent, so the cut shows as a short body and not
  // as an error status.
  EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
  // Allows 64 KiB over the budget: 128 KiB at most, still far from the 1 MiB that an uncut answer
  // would exceed.
  EXPECT_LE(answer.size(), options.max_total_bytes + 65536);
  EXPECT_LT(answer.size(), size_t{1} << 20);
}

// A plain HTTP answer that inflates past the cap is cut there and counted; a compressed answer
// within it passes whole.
TEST_F(FilteringProxyTest, CutsAnAnswerThatDecodesPastTheCap) {
  const auto gzip = [](std::string_view data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer around the data
    // instead of its own format.
    deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY);
    // Sized for the worst case, so that the single deflate call with Z_FINISH can complete without
    // a loop.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  // Deflate shrinks a run of zeros by roughly a thousand, so these 64 MiB travel as some 65 KB.
  // That is well under the 1 MiB cap set below, so only counting decoded bytes can catch it.
  const std::string bomb = gzip(std::string(size_t{64} << 20, '\0'));
  // Decodes to 100,000 bytes, under the cap, so it has to arrive unchanged.
  const std::string small = gzip(std::string(100'000, 's'));
  RawServer server([&](int fd) {
    const std::string request = read_until(fd, "\r\n\r\n");
    const std::string& body = request.find("/bomb") != std::string::npos ? bomb : small;
    // Content-Length gives the compressed size, the bytes actually sent, and says nothing about
    // how far the body inflates.
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
  });
  FilteringProxyOptions options;
  options.exceptions.push_back({"127.0.0.1", server.port()});
  options.max_decoded_bytes = size_t{1} << 20;
  auto p = proxy(options);
  const std::string base = "GET http://127.0.0.1:" + std::to_string(server.port());
  const std::string whole = ask(*p, base + "/small HTTP/1.1", "Host: x\r\n\r\n");
  // Compares with the compressed bytes: the proxy measures the decoded size but must relay the
  // body as it was encoded.
  EXPECT_TRUE(whole.ends_with(small));
  EXPECT_EQ(p->cut(), 0u);
  const std::string cut = ask(*p, base + "/bomb HTTP/1.1", "Host: x\r\n\r\n");
  // The piece that passes the cap is not relayed, here the first.
  EXPECT_LT(cut.size(), bomb.size());
  EXPECT_EQ(p->cut(), 1u);
}

// A WebSocket handshake in absolute form keeps its upgrade and the connection carries frames both
// ways afterwards.
TEST_F(FilteringProxyTest, CarriesAWebSocketUpgradeInAbsoluteForm) {
  // Written on the server's thread before it sends the 101, and read by the test only after the
  // echo has come back. Declared before the server because its handler refers to it.
  std::string seen_head;
  RawServer sockets([&](int fd) {
    seen_head = read_until(fd, "\r\n\r\n");
    send_text(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    // The inner read waits for the client's "ping" before anything is sent, so the reply proves
    // that bytes flowed in both directions after the upgrade.
    send_text(fd, "echo:" + read_until(fd, "ping"));
  });
  FilteringProxyOptions options;
  options.exceptions = {{"127.0.0.1", sockets.port()}};
  auto p = proxy(options);
  const int fd = connect_to(p->endpoint().port);
  send_text(fd, "GET ws://127.0.0.1:" + std::to_string(sockets.port()) + "/socket HTTP/1.1\r\n" + credential(*p) +
                    "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  EXPECT_EQ(status_of(read_until(fd, "\r\n\r\n")), "HTTP/1.1 101 Switching Protocols");
  send_text(fd, "ping");
  EXPECT_EQ(read_until(fd, "echo:ping"), "echo:ping");
  ::close(fd);
  EXPECT_EQ(seen_head.substr(0, seen_head.find("\r\n")), "GET /socket HTTP/1.1");
  // Connection and Upgrade apply to a single hop and a proxy normally drops them; here they have
  // to be passed on or the server would see no handshake.
  EXPECT_NE(seen_head.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << seen_head;
  EXPECT_NE(seen_head.find("\r\nUpgrade: websocket\r\n"), std::string::npos) << seen_head;
}

// A page rendered in the headless browser through the proxy alone (no address check of its own):
// every kind of request the page makes towards another local port, by number or by name, reaches
// nothing. The page's load waits on an image the page server holds until the page's scripts have
// seen each of their requests end, so the render cannot finish before they were tried.
TEST_F(FilteringProxyTest, AHeadlessBrowserPageReachesNoOtherLocalAddress) {
  const auto browser = find_chrome();
  if (!browser) GTEST_SKIP() << "no Chrome or Chromium installed";
  const std::string other = "127.0.0.1:" + std::to_string(private_.port());
  const std::string named = "localhost:" + std::to_string(private_.port());
  std::mutex reports_mutex;
  std::condition_variable reported;
  std::vector<std::string> reports;
  page_.server().Get("/report", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(reports_mutex);
      reports.push_back(req.get_param_value("what"));
    }
    reported.notify_all();
    res.set_content("ok", "text/plain");
  });
  std::atomic<int> own_socket{0};
  page_.server().Get("/socket", [&](const httplib::Request& req, httplib::Response& res) {
    // Counts real handshakes only. The 404 then fails the handshake, which fires the page's
    // onclose and so yields one of the reports.
    if (req.get_header_value("Upgrade") == "websocket") ++own_socket;
    res.status = 404;
  });
  // One report for each scripted request with an end the page can observe: three WebSockets, two
  // fetches, one EventSource and one XHR. The beacon and the tags send none, so this has to change
  // along with the script.
  constexpr size_t kProbes = 7;
  page_.server().Get("/hold.png", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(reports_mutex);
    // Waiting releases the mutex, so /report can add entries meanwhile. The 60 seconds are shorter
    // than the render's 90, so a missing report shows up as a wrong count below and not as a
    // render that ran out of time.
    reported.wait_for(lock, std::chrono::seconds(60), [&] { return reports.size() >= kProbes; });
    res.status = 404;
  });
  page_.server().Get("/everything", [&](const httplib::Request&, httplib::Response& res) {
    // The script reports from `finally`, `onclose` and `onloadend`, which fire on success and
    // failure alike, so a refused request counts as ended. The EventSource is closed at its first
    // error; otherwise it would reconnect and report again, pushing the count past `kProbes`.
    res.set_content(
        "<html><head><link rel='stylesheet' href='http://" + other +
            "/sheet.css'>"
            "<style>body { background: url(http://" +
            other +
            "/background.png) }</style></head><body>"
            "<img src='http://" +
            other + "/image.png'><img src='http://" + named +
            "/by-name.png'>"
            "<script src='http://" +
            other +
            "/script.js'></script>"
            "<iframe src='http://" +
            other + "/frame'></iframe><object data='http://" + other +
            "/object'></object>"
            "<video src='http://" +
            other +
            "/video.webm' preload='auto'></video>"
            "<article><h1>Everything</h1><p>A page whose every sub-resource points at another local port, with "
            "enough text of its own to count as the content of the page.</p></article>"
            "<script>\n"
            "const report = (what) => fetch('/report?what=' + what);\n"
            "for (const address of ['ws://" +
            other + "/socket', 'ws://" + named + "/socket', 'ws://127.0.0.1:" + std::to_string(page_.port()) +
            "/socket']) {\n"
            "  const socket = new WebSocket(address);\n"
            "  socket.onclose = () => report('socket');\n"
            "}\n"
            "fetch('http://" +
            other +
            "/fetch', {mode: 'no-cors'}).finally(() => report('fetch'));\n"
            "fetch('http://" +
            named +
            "/fetch', {mode: 'no-cors'}).finally(() => report('fetch-by-name'));\n"
            "const events = new EventSource('http://" +
            other +
            "/events');\n"
            "events.onerror = () => { events.close(); report('events'); };\n"
            "navigator.sendBeacon('http://" +
            other +
            "/beacon', 'x');\n"
            "const xhr = new XMLHttpRequest();\n"
            "xhr.onloadend = () => report('xhr');\n"
            "xhr.open('GET', 'http://" +
            other +
            "/xhr');\n"
            "xhr.send();\n"
            "</script><img src='/hold.png'></body></html>",
        "text/html");
  });
  auto p = proxy();
  const std::string html = chrome_render(*browser, page_.url("/everything"), std::chrono::seconds(90), size_t{10} << 20,
                                         {}, {}, p->endpoint());
  // The page's own server is reached, a WebSocket too (the proxy's challenge answered for it).
  EXPECT_EQ(own_socket.load(), 1);
  // Shows that the page really was rendered; an empty result would also leave `private_` without
  // hits.
  EXPECT_NE(html.find("enough text of its own"), std::string::npos) << html;
  {
    std::lock_guard lock(reports_mutex);
    EXPECT_EQ(reports.size(), kProbes);
  }
  EXPECT_EQ(private_.hits(), 0);
  // Together with the zero hits, shows that requests did come to the proxy and were turned away
  // there, not that the browser never made them.
  EXPECT_GT(p->refused(), 0u);
}

}  // namespace
}  // namespace lumadrift::agent::web
