/*
 * Judges whether an address may be fetched, and reads hosts and ports out of address text.
 * check_fetch_url tests the text first (scheme, host, loopback name, numeric range) and only then
 * asks the resolver, refusing when one of the answers is private. The functions that read a host,
 * a port or a local name share its parser, but turn the error for unreadable text into an empty
 * value. The socket functions work on binary addresses, where no name is left to resolve.
 */
#include "agent-core/src/web_fetch/url_guard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "agent-core/src/permission/url.h"
#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/http/url.h"

namespace lumadrift::agent::web {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 0;
};

// A missing host is passed on as empty text instead of being refused here; check_fetch_url tests
// for an empty host itself.
UrlParts parse(std::string_view url) {
  auto parsed = http::parse_url(url, http::UrlSchemes::Any);
  if (!parsed) throw Error::format("not a valid web address: {}", url);
  UrlParts parts;
  parts.scheme = ascii_lower(parsed->scheme);
  parts.host = permission::canonical_host(parsed->host.value_or(""));
  parts.port = parsed->effective_port;
  return parts;
}

}  // namespace

std::string url_host(std::string_view url) {
  try {
    return parse(url).host;
  } catch (const Error&) {
    return {};
  }
}

bool names_local_destination(std::string_view url) {
  try {
    const std::string host = parse(url).host;
    // ".localhost" is 10 characters long, so the size test asks for at least one character before
    // the dot: "a.localhost" (11) matches.
    return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost")) || is_private_address(host);
  } catch (const Error&) {
    // Unreadable text counts as not local, so false does not mean the address may be fetched.
    return false;
  }
}

int url_port(std::string_view url) {
  try {
    return parse(url).port;
  } catch (const Error&) {
    return 0;
  }
}

ConnectedAddress ConnectedAddress::of(const sockaddr& address) {
  ConnectedAddress out;
  out.family = address.sa_family;
  if (address.sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    // IPv4 fills the first 4 of the 16 bytes and the rest stay zero, so the defaulted comparison
    // can compare whole arrays.
    std::memcpy(out.bytes.data(), &v4.sin_addr, 4);
    out.port = ntohs(v4.sin_port);
  } else if (address.sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(out.bytes.data(), &v6.sin6_addr, 16);
    out.port = ntohs(v6.sin6_port);
  }
  return out;
}

bool is_private_address(std::string_view ip) { return permission::is_private_ip_text(ip); }

bool is_private_socket_address(const sockaddr& address) {
  if (address.sa_family == AF_INET)
    return permission::is_private_ipv4(
        reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr));
  if (address.sa_family == AF_INET6)
    return permission::is_private_ipv6(
        reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr));
  return true;
}

void check_fetch_url(std::string_view url, bool allow_private) {
  const UrlParts parts = parse(url);
  if (parts.scheme != "http" && parts.scheme != "https")
    throw Error::format("only http and https addresses can be fetched, not {}", url);
  if (parts.host.empty()) throw Error::format("not a valid web address: {}", url);
  // An allowance skips the range tests and the lookup, but not the scheme and host tests above.
  if (allow_private) return;
  const auto refuse = [&] {
    return Error::format("refusing to fetch {}: {} is a local or private network address", url, parts.host);
  };
  if (parts.host == "localhost" || (parts.host.size() > 10 && parts.host.ends_with(".localhost"))) throw refuse();
  if (is_private_address(parts.host)) throw refuse();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(parts.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    throw Error::format("could not resolve host {}", parts.host);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  // One private address among several is enough to refuse, since a connection could use whichever
  // the resolver returned.
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && is_private_socket_address(*ai->ai_addr))
      throw refuse();
  }
}

}  // namespace lumadrift::agent::web
