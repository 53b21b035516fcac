#pragma once
// A forward proxy on loopback that a page renderer sends every request through, so that a rendered
// page reaches no local or private address, whatever kind of request it makes (images, scripts,
// fetch and XHR, frames, style sheets' url(), WebSockets). It speaks plain HTTP requests in absolute
// form ("GET http://host/path HTTP/1.1", WebSocket upgrades included) and CONNECT tunnels (HTTPS,
// wss and ws). Each destination name is resolved here, once; the first of its addresses the rule
// allows is the one connected to, so a name that answers differently later cannot switch a checked
// connection to another address. Only clients that present the proxy's own credential (Basic
// Proxy-Authorization) are served; others get 407, so another program on the machine cannot use it.
//
// Every connection has bounds: the request head's size and time, the connect time, the idle time of
// the relay, and a byte budget shared by the whole proxy. A plain HTTP answer is also measured as
// its receiver will decode it (chunks, gzip, deflate, br) and cut once that passes a cap, so a few
// compressed megabytes cannot stand for gigabytes in the renderer. (A tunnel's bytes are
// encrypted; only the renderer sees what they decode to.)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent-core/src/web_fetch/url_guard.h"

namespace lumadrift::agent::web {

// A destination a local or private address may be reached at: the canonical host as the request
// names it, and the port.
struct ProxyException {
  std::string host;
  int port = 0;
};

// The addresses a name resolves to, in the order to try them (each with `port` set).
using ProxyResolver = std::function<std::vector<ConnectedAddress>(const std::string& host, uint16_t port)>;

struct FilteringProxyOptions {
  // The only destinations that may be on a local or private address.
  std::vector<ProxyException> exceptions;
  // Every destination may be local or private (an intranet fetch the user allowed).
  bool allow_private = false;
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds idle_timeout{30'000};
  size_t max_head_bytes = size_t{64} * 1024;
  size_t max_connections = 64;
  // Bytes relayed in both directions over the proxy's life.
  size_t max_total_bytes = size_t{512} << 20;
  // The decoded body of one plain HTTP answer.
  size_t max_decoded_bytes = size_t{64} << 20;
  // Empty: the system resolver (getaddrinfo).
  ProxyResolver resolve;
};

// Where a renderer finds the proxy and how it proves it may use it.
struct ProxyEndpoint {
  std::string host;  // "127.0.0.1"
  uint16_t port = 0;
  std::string username;
  std::string password;
  // "http://127.0.0.1:<port>"
  std::string url() const;
};

class FilteringProxy {
 public:
  // Listens on 127.0.0.1 at a free port with a fresh random credential; throws lumadrift::Error.
  explicit FilteringProxy(FilteringProxyOptions options);
  // Stops accepting, ends every connection and waits for them.
  ~FilteringProxy();
  FilteringProxy(const FilteringProxy&) = delete;
  FilteringProxy& operator=(const FilteringProxy&) = delete;

  const ProxyEndpoint& endpoint() const;
  // Requests refused because their destination was local or private.
  size_t refused() const;
  // Answers cut because their decoded body passed max_decoded_bytes.
  size_t cut() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumadrift::agent::web
