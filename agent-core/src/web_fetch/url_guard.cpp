#include "agent-core/src/web_fetch/url_guard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <tuple>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/base/error.h"

namespace lumadrift::agent::web {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

UrlParts parse(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw Error::format("not a valid web address: {}", url);
  UrlParts parts;
  for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &parts.scheme, 0u},
                                   std::tuple{CURLUPART_HOST, &parts.host, 0u},
                                   std::tuple{CURLUPART_PORT, &parts.port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, flags) == CURLUE_OK && value != nullptr) *out = value;
    curl_free(value);
  }
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  while (!parts.host.empty() && parts.host.back() == '.') parts.host.pop_back();
  return parts;
}

bool private_v4(const unsigned char* a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 100 && (a[1] & 0xC0) == 64) ||
         (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 192 && a[1] == 0 && a[2] == 0) || (a[0] == 198 && (a[1] & 0xFE) == 18) || a[0] >= 224;
}

bool private_v6(const unsigned char* a) {
  static constexpr unsigned char kZero[16] = {};
  if (std::memcmp(a, kZero, 15) == 0 && (a[15] == 0 || a[15] == 1)) return true;                    // :: and ::1
  if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF) return private_v4(a + 12);  // mapped
  if (a[0] == 0x64 && a[1] == 0xFF && a[2] == 0x9B) return private_v4(a + 12);                      // NAT64
  return (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) || a[0] == 0xFF;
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
    return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost")) || is_private_address(host);
  } catch (const Error&) {
    return false;
  }
}

int url_port(std::string_view url) {
  try {
    return std::atoi(parse(url).port.c_str());
  } catch (const Error&) {
    return 0;
  }
}

ConnectedAddress ConnectedAddress::of(const sockaddr& address) {
  ConnectedAddress out;
  out.family = address.sa_family;
  if (address.sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::memcpy(out.bytes.data(), &v4.sin_addr, 4);
    out.port = ntohs(v4.sin_port);
  } else if (address.sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(out.bytes.data(), &v6.sin6_addr, 16);
    out.port = ntohs(v6.sin6_port);
  }
  return out;
}

bool is_private_address(std::string_view ip) {
  const std::string text(ip);
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return private_v4(buf);
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return private_v6(buf);
  return false;
}

bool is_private_socket_address(const sockaddr& address) {
  if (address.sa_family == AF_INET)
    return private_v4(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr));
  if (address.sa_family == AF_INET6)
    return private_v6(
        reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr));
  return true;
}

void check_fetch_url(std::string_view url, bool allow_private) {
  const UrlParts parts = parse(url);
  if (parts.scheme != "http" && parts.scheme != "https")
    throw Error::format("only http and https addresses can be fetched, not {}", url);
  if (parts.host.empty()) throw Error::format("not a valid web address: {}", url);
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
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && is_private_socket_address(*ai->ai_addr))
      throw refuse();
  }
}

}  // namespace lumadrift::agent::web
