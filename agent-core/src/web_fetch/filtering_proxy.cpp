/*
 * Runs a forward proxy on the loopback interface that lets a page renderer reach public addresses
 * and refuses local or private ones unless the options admit them. One thread accepts connections
 * and gives each its own worker, which reads the request head, checks the credential, works out
 * the destination, connects and then relays bytes. The address rule is applied to the resolved
 * address that is then connected to, not to the name. Workers share the options, atomic counters
 * and a stop event that sits in every poll, so the destructor can wake and join them all.
 */
#include "agent-core/src/web_fetch/filtering_proxy.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent-core/src/permission/url.h"
#include "agent-core/src/web_fetch/decoded_meter.h"
#include "platform/base/ascii.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/http/url.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::web {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes the copies, so a
// descriptor is not closed twice.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Returns two hex digits per byte, so 16 bytes become 32 characters. getrandom may deliver less
// than asked or be interrupted, hence the loop; a real failure throws, so the proxy does not start
// with a guessable password.
std::string random_hex(size_t bytes) {
  std::vector<uint8_t> buffer(bytes);
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(buffer.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error::format("no random bytes for the render proxy: {}", std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  return hex_encode(buffer);
}

// The lower bound matters because poll takes a negative timeout as forever. The upper bound keeps
// the value within an int; wait() polls again when the deadline is further off than a minute.
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

struct Request {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  // Only the stored key is lowered, so callers must pass the name in lower case. The first field
  // of that name wins, and the pointer is good as long as the Request is.
  const std::string* header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (ascii_lower(key) == name) return &value;
    return nullptr;
  }
};

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The request line and header fields of a head that ends in an empty line; nothing for anything a
// careful server would not read the same way (stray CR, LF or NUL, folded lines, names that are
// not tokens).
std::optional<Request> parse_head(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(head.substr(0, end));
    head.remove_prefix(end + 2);
  }
  if (lines.size() < 2 || !lines.back().empty()) return std::nullopt;
  lines.pop_back();
  // The explicit length 3 is needed: as a plain C string the set would end before its NUL.
  for (std::string_view line : lines)
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
  Request request;
  const std::string_view first = lines.front();
  const size_t a = first.find(' ');
  // Exactly two spaces are accepted. With a third, servers could disagree on where the target
  // ends.
  const size_t b = a == std::string_view::npos ? a : first.find(' ', a + 1);
  if (b == std::string_view::npos || first.find(' ', b + 1) != std::string_view::npos) return std::nullopt;
  request.method = std::string(first.substr(0, a));
  request.target = std::string(first.substr(a + 1, b - a - 1));
  request.version = std::string(first.substr(b + 1));
  if (request.method.empty() || request.target.empty()) return std::nullopt;
  if (!std::all_of(request.method.begin(), request.method.end(), [](unsigned char c) { return is_token_char(c); }))
    return std::nullopt;
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return std::nullopt;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    // This also catches folded lines and "Name : value", since a space is not a token character.
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); })) return std::nullopt;
    const std::string_view value = trim(line.substr(colon + 1), " \t");
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  return request;
}

// Where a request goes and, for a plain request, the origin-form target sent to the server.
struct Destination {
  std::string host;  // canonical
  int port = 0;
  std::string path;       // empty for CONNECT
  std::string authority;  // as the request wrote it, for a Host field it lacks
};

// Five digits at most keep the sum far from overflowing. "65535" passes, "65536" and "0" do not.
std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// "host:port" or "[v6]:port".
std::optional<Destination> connect_destination(std::string_view authority) {
  // The last colon separates the port, so "[::1]:443" gives "[::1]" and 443. An IPv6 address
  // without brackets still has a colon in its host part and is refused below.
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = authority.substr(0, colon);
  if (host.front() == '[' ? host.back() != ']' : host.find_first_of("[]:@/") != std::string_view::npos)
    return std::nullopt;
  const auto port = parse_port(authority.substr(colon + 1));
  if (!port) return std::nullopt;
  Destination d{permission::canonical_host(host), *port, {}, {}};
  if (d.host.empty()) return std::nullopt;
  return d;
}

// "http://host[:port]/path?query" (and "ws://", which a WebSocket handshake may be written with).
std::optional<Destination> absolute_destination(std::string_view target) {
  // An origin-form target such as "/index.html" has no scheme and ends here, which serve() answers
  // with 400.
  const size_t sep = target.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(target.substr(0, sep));
  if (scheme != "http" && scheme != "ws") return std::nullopt;
  const std::string_view rest = target.substr(sep + 3);
  // The scheme is replaced by http because the connection is made the same way for ws, default
  // port included.
  const auto parsed = http::parse_url("http://" + std::string(rest), http::UrlSchemes::Any);
  if (!parsed || !parsed->host || parsed->effective_port <= 0) return std::nullopt;
  Destination d{permission::canonical_host(*parsed->host), parsed->effective_port, {}, {}};
  if (d.host.empty()) return std::nullopt;
  const size_t path_at = rest.find_first_of("/?#");
  d.authority = std::string(rest.substr(0, path_at));
  // Drops user information: "user@host:8080" becomes "host:8080". Without an "@", rfind gives
  // npos, npos + 1 wraps to 0 and nothing is erased.
  d.authority.erase(0, d.authority.rfind('@') + 1);
  if (d.authority.empty()) return std::nullopt;
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  path = path.substr(0, path.find('#'));
  d.path = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  return d;
}

std::vector<ConnectedAddress> system_resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list each address once per type. Duplicates that
  // remain are dropped below, so open() does not try one address twice.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::vector<ConnectedAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    ConnectedAddress address = ConnectedAddress::of(*ai->ai_addr);
    // No service was passed to getaddrinfo, so the port has to be filled in here.
    address.port = port;
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

// A numeric host as its one address; nothing for a name.
std::optional<ConnectedAddress> numeric_address(const std::string& host, uint16_t port) {
  // inet_pton takes only the full dotted form of IPv4. A short form such as "127.1" goes to the
  // resolver instead, and the address it yields meets the same check in open().
  ConnectedAddress address;
  address.port = port;
  if (::inet_pton(AF_INET, host.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (::inet_pton(AF_INET6, host.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

// Returns the length that connect needs. A family other than AF_INET is written as IPv6, so
// callers must have sorted out others first, as open() does before it calls may_reach().
socklen_t to_sockaddr(const ConnectedAddress& address, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  if (address.family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(address.port);
    std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
    return sizeof v4;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(address.port);
  std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
  return sizeof v6;
}

}  // namespace

// The URL leaves out the credential, which a client has to take from the username and password of
// the endpoint.
std::string ProxyEndpoint::url() const { return fmt::format("http://{}:{}", host, port); }

// Options, endpoint and credential are set before the acceptor starts and only read afterwards, so
// the threads use them without a lock. What changes later is atomic or belongs to one thread.
struct FilteringProxy::State {
  struct Worker {
    std::thread thread;
    // Set as the thread's last step, so the acceptor can tell which threads it can join without
    // waiting for a connection to end.
    std::shared_ptr<std::atomic<bool>> done;
  };

  FilteringProxyOptions options;
  ProxyEndpoint endpoint;
  std::string expected_credential;  // base64(user:password)
  Socket listener;
  // Nothing reads the event back, so a single write keeps it readable and wakes every thread that
  // polls it.
  Socket stop;  // an eventfd, readable once the proxy stops
  // One total for all connections and both directions, compared with max_total_bytes in relay().
  std::atomic<size_t> relayed{0};
  std::atomic<size_t> refused{0};
  std::atomic<size_t> cut{0};
  std::list<Worker> workers;  // the acceptor's alone until it has ended
  std::thread acceptor;

  // Waits for `events` on `fd` until the deadline; false when it passed or the proxy stops.
  bool wait(int fd, short events, Clock::time_point deadline) const {
    while (true) {
      pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
      const int rc = ::poll(fds, 2, millis_until(deadline));
      if (rc < 0 && errno == EINTR) continue;
      // The stop event is looked at first, so a stopping proxy gives up even when data is ready.
      if (rc < 0 || fds[1].revents != 0) return false;
      // Errors and hangups count as ready too; the recv, send or getsockopt that follows reports
      // them.
      if (fds[0].revents != 0) return true;
      if (Clock::now() >= deadline) return false;
    }
  }

  // The sockets do not block, so a full send buffer leads to a wait for POLLOUT. MSG_NOSIGNAL
  // turns a closed peer into an error instead of a SIGPIPE that would end the process. After
  // false, part of the data may already have gone out.
  bool send_all(int fd, std::string_view data, Clock::time_point deadline) const {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(fd, POLLOUT, deadline)) continue;
      return false;
    }
    return true;
  }

  // Answers with an error and closes gently: the rest of what the client sends is read (within
  // bounds) so that the answer is not lost to a reset.
  void answer(int fd, std::string_view status, std::string_view reason, std::string_view extra = {}) const {
    const std::string text =
        fmt::format("HTTP/1.1 {}\r\n{}Content-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    status, extra, reason.size(), reason);
    const auto deadline = Clock::now() + options.head_timeout;
    if (!send_all(fd, text, deadline)) return;
    ::shutdown(fd, SHUT_WR);
    char sink[16384];
    size_t drained = 0;
    // Both bounds are needed: the deadline ends a client that stays silent, the byte limit one
    // that keeps sending.
    while (drained < options.max_head_bytes * 16 && wait(fd, POLLIN, deadline)) {
      const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      drained += static_cast<size_t>(n);
    }
  }

  bool may_reach(const Destination& d, const ConnectedAddress& address) const {
    sockaddr_storage storage;
    to_sockaddr(address, storage);
    if (!is_private_socket_address(reinterpret_cast<const sockaddr&>(storage))) return true;
    if (options.allow_private) return true;
    return std::any_of(options.exceptions.begin(), options.exceptions.end(), [&](const ProxyException& e) {
      return e.port == d.port && permission::canonical_host(e.host) == d.host;
    });
  }

  // Resolves once, and connects to the first address the rule allows; the status line to answer
  // with when none can be reached.
  Socket open(const Destination& d, std::string& failure) {
    const auto port = static_cast<uint16_t>(d.port);
    std::vector<ConnectedAddress> addresses;
    if (auto numeric = numeric_address(d.host, port))
      addresses.push_back(*numeric);
    else
      addresses = options.resolve ? options.resolve(d.host, port) : system_resolve(d.host, port);
    if (addresses.empty()) {
      failure = "502 Bad Gateway";
      return {};
    }
    // Tells a refusal from a failure. If a name has one private and one public address, the
    // private one is passed over and the public one tried; 403 is answered only when no address
    // was allowed.
    bool any_allowed = false;
    for (const ConnectedAddress& address : addresses) {
      if (address.family != AF_INET && address.family != AF_INET6) continue;
      if (!may_reach(d, address)) continue;
      any_allowed = true;
      sockaddr_storage storage;
      const socklen_t length = to_sockaddr(address, storage);
      Socket s(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!s) continue;
      // Connects to the very address just checked. Resolving the name again here could yield a
      // different one.
      const int rc = ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&storage), length);
      if (rc != 0 && errno != EINPROGRESS) continue;
      if (rc != 0) {
        // Each address gets the full timeout. A 504 noted here stays the answer if later addresses
        // fail as well, since 502 is set only when no failure was recorded.
        if (!wait(s.fd(), POLLOUT, Clock::now() + options.connect_timeout)) {
          failure = "504 Gateway Timeout";
          continue;
        }
        // Writable means only that the attempt has ended; SO_ERROR says whether it succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) continue;
      }
      // The failure text may still hold a 504 from an earlier address, so callers must go by the
      // socket and not by the text.
      return s;
    }
    if (!any_allowed) {
      ++refused;
      LD_LOG_INFO("[web_fetch] A rendered page was refused {}:{}, a local or private address", d.host, d.port);
      failure = "403 Forbidden";
    } else if (failure.empty()) {
      failure = "502 Bad Gateway";
    }
    return {};
  }

  // Copies both ways until the server closes, the connection idles too long, the budget is spent,
  // the measured answer decodes past its cap or the proxy stops.
  void relay(int client, int server, DecodedMeter* answer_meter) {
    bool client_open = true;
    char buffer[65536];
    while (true) {
      // poll ignores a negative descriptor, so a client that has finished sending no longer wakes
      // the loop. The first two entries are indexed by side below, so their order matters.
      pollfd fds[3] = {{server, POLLIN, 0}, {client_open ? client : -1, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      // The timeout starts anew with every round, so traffic in either direction keeps the
      // connection alive.
      const int rc = ::poll(fds, 3, static_cast<int>(options.idle_timeout.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0 || fds[2].revents != 0) return;
      const auto deadline = Clock::now() + options.idle_timeout;
      for (int side = 0; side < 2; ++side) {
        if (fds[side].revents == 0) continue;
        const int from = side == 0 ? server : client;
        const int to = side == 0 ? client : server;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          if (side == 0) return;
          // The client is done sending; the server's answer may still come. The half close is not
          // passed on: some servers drop a request whose connection is half closed.
          client_open = false;
          continue;
        }
        // fetch_add returns the old total, so the size is added again to compare the new one. With
        // a budget of 100 and 90 used, a read of 20 gives 110 and ends the relay before those
        // bytes are passed on. The total does not shrink, so other relays end at their next read
        // too.
        if (relayed.fetch_add(static_cast<size_t>(n)) + static_cast<size_t>(n) > options.max_total_bytes) return;
        // The answer is measured before it is sent, so the piece that crosses the cap does not
        // reach the client. A tunnel passes no meter, because its bytes need not be readable HTTP.
        if (side == 0 && answer_meter && !answer_meter->feed(std::string_view(buffer, static_cast<size_t>(n)))) {
          ++cut;
          LD_LOG_INFO("[web_fetch] A rendered page's answer was cut: it decodes to more than {} bytes",
                      options.max_decoded_bytes);
          return;
        }
        if (!send_all(to, std::string_view(buffer, static_cast<size_t>(n)), deadline)) return;
      }
    }
  }

  // Owns the client socket, so each return closes it. The credential is checked before the target
  // is parsed or resolved, so a client without it causes no lookup and no outgoing connection.
  void serve(Socket client) {
    // The head, within its size and time bounds; what follows it is the start of the body or tunnel.
    std::string data;
    // One deadline for the whole head: a client that sends a byte now and then does not gain time.
    const auto head_deadline = Clock::now() + options.head_timeout;
    size_t head_end = std::string::npos;
    char buffer[16384];
    while (head_end == std::string::npos) {
      if (data.size() > options.max_head_bytes) {
        answer(client.fd(), "431 Request Header Fields Too Large", "request head too large\n");
        return;
      }
      if (!wait(client.fd(), POLLIN, head_deadline)) {
        // wait() also fails when the proxy stops; only a passed deadline is answered.
        if (Clock::now() >= head_deadline) answer(client.fd(), "408 Request Timeout", "request head too slow\n");
        return;
      }
      const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      data.append(buffer, static_cast<size_t>(n));
      // Searches all data so far, since the empty line may be split between two reads.
      head_end = data.find("\r\n\r\n");
    }
    // The test inside the loop runs before each read, so a head completed by the last read can
    // still be over the limit.
    if (head_end + 4 > options.max_head_bytes) {
      answer(client.fd(), "431 Request Header Fields Too Large", "request head too large\n");
      return;
    }
    const auto request = parse_head(std::string_view(data).substr(0, head_end + 4));
    if (!request) {
      answer(client.fd(), "400 Bad Request", "malformed request\n");
      return;
    }
    const std::string* credential = request->header("proxy-authorization");
    // The scheme, six characters with its space, is compared without regard to case; the encoded
    // credential after it must match exactly.
    const bool authorised = credential != nullptr && credential->size() > 6 &&
                            ascii_lower(credential->substr(0, 6)) == "basic " &&
                            credential->substr(6) == expected_credential;
    if (!authorised) {
      answer(client.fd(), "407 Proxy Authentication Required", "proxy credential required\n",
             "Proxy-Authenticate: Basic realm=\"page renderer\"\r\n");
      return;
    }
    const bool tunnel = request->method == "CONNECT";
    const auto destination = tunnel ? connect_destination(request->target) : absolute_destination(request->target);
    if (!destination) {
      answer(client.fd(), "400 Bad Request", "only CONNECT and absolute http requests are served\n");
      return;
    }
    std::string failure;
    Socket server = open(*destination, failure);
    if (!server) {
      answer(client.fd(), failure,
             failure.starts_with("403") ? "local or private address refused\n" : "destination not reachable\n");
      return;
    }
    const std::string_view rest = std::string_view(data).substr(head_end + 4);
    const auto deadline = Clock::now() + options.idle_timeout;
    if (tunnel) {
      // Sent only after the connection stands, and before any byte of the server, because the
      // client takes what follows as the tunnel's content.
      if (!send_all(client.fd(), "HTTP/1.1 200 Connection established\r\n\r\n", deadline)) return;
    } else {
      // The server gets the request in origin form, without the proxy's own fields; one request per
      // connection unless it becomes a WebSocket.
      const bool upgrade = request->header("upgrade") != nullptr;
      std::string head = fmt::format("{} {} {}\r\n", request->method, destination->path, request->version);
      if (request->header("host") == nullptr) head += fmt::format("Host: {}\r\n", destination->authority);
      for (const auto& [name, value] : request->headers) {
        // These fields concern only the hop to this proxy. Passing on proxy-authorization would
        // hand the proxy's password to the server.
        const std::string key = ascii_lower(name);
        if (key == "proxy-authorization" || key == "proxy-connection" || key == "connection" || key == "keep-alive")
          continue;
        head += fmt::format("{}: {}\r\n", name, value);
      }
      // With "close" the server ends the connection after its answer, and that end is what makes
      // relay() return.
      head += upgrade ? "Connection: Upgrade\r\n\r\n" : "Connection: close\r\n\r\n";
      if (!send_all(server.fd(), head, deadline)) return;
    }
    // Bytes that arrived together with the head must go out before relay() reads more, or the body
    // would be out of order.
    if (!rest.empty() && !send_all(server.fd(), rest, deadline)) return;
    if (tunnel) {
      relay(client.fd(), server.fd(), nullptr);
    } else {
      DecodedMeter meter(options.max_decoded_bytes);
      relay(client.fd(), server.fd(), &meter);
    }
  }

  void accept_loop() {
    while (true) {
      pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      const int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || fds[1].revents != 0) return;
      Socket client(::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!client) continue;
      // Finished workers are collected when a new connection arrives, and before the limit below
      // is checked, so they do not take up places. The join has to come before removal, as
      // destroying a joinable thread terminates the process.
      workers.remove_if([](Worker& w) {
        if (!w.done->load()) return false;
        w.thread.join();
        return true;
      });
      if (workers.size() >= options.max_connections) continue;  // closed unanswered
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers.push_back(Worker{std::thread([this, done, c = std::move(client)]() mutable {
                                 // An exception that left the thread function would end the whole
                                 // process, so it costs just this connection. The flag is set
                                 // after the handler and is reached on both paths.
                                 try {
                                   serve(std::move(c));
                                 } catch (const std::exception& e) {
                                   LD_LOG_WARN("⚠️ [web_fetch] The render proxy dropped a connection: {}",
                                               e.what());
                                 }
                                 done->store(true);
                               }),
                               done});
    }
  }
};

FilteringProxy::FilteringProxy(FilteringProxyOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.endpoint.host = "127.0.0.1";
  s.endpoint.username = "render";
  s.endpoint.password = random_hex(16);
  s.expected_credential = base64_encode(s.endpoint.username + ":" + s.endpoint.password);
  s.stop = Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  s.listener = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.stop || !s.listener) throw Error::format("the render proxy could not start: {}", std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only programs on this machine can connect. The port stays 0, so the system picks a free one,
  // and getsockname reads it back for the endpoint.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s.listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listener.fd(), 128) != 0 ||
      ::getsockname(s.listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw Error::format("the render proxy could not listen: {}", std::strerror(errno));
  s.endpoint.port = ntohs(address.sin_port);
  // Started last, since the thread uses everything set above. The reference stays valid because
  // the state lives on the heap and the destructor joins the thread before releasing it.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

FilteringProxy::~FilteringProxy() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(state_->stop.fd(), &one, sizeof one);
  // The acceptor must end first: it alone adds to the list, which can then be walked without a
  // lock.
  state_->acceptor.join();
  for (auto& worker : state_->workers) worker.thread.join();
}

const ProxyEndpoint& FilteringProxy::endpoint() const { return state_->endpoint; }

size_t FilteringProxy::refused() const { return state_->refused.load(); }

size_t FilteringProxy::cut() const { return state_->cut.load(); }

}  // namespace lumadrift::agent::web
