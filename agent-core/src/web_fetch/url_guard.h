#pragma once
// Which addresses a fetch may reach: http and https only, and, unless the user typed the address
// themselves, no host on a loopback, private, link-local or otherwise local range, so that a model
// or a page cannot reach the user's own machine or network. Every redirect hop is checked again.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct sockaddr;

namespace lumadrift::agent::web {

// Throws lumadrift::Error when `url` may not be fetched.
void check_fetch_url(std::string_view url, bool allow_private);

// The lower-case host of an address ("" when it cannot be read).
std::string url_host(std::string_view url);

// Whether the address's own text names a local destination: a loopback name ("localhost",
// "*.localhost") or a numeric host on a local or private range. A name that only resolves to one
// does not.
bool names_local_destination(std::string_view url);

// The port of an address, its scheme's default when none is written (0 when unreadable).
int url_port(std::string_view url);

// Where a connection goes: family, address and port.
struct ConnectedAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  uint16_t port = 0;
  static ConnectedAddress of(const sockaddr& address);
  bool operator==(const ConnectedAddress&) const = default;
};

// Whether a numeric address (IPv4 or IPv6 text) lies on a local or private range.
bool is_private_address(std::string_view ip);
// The same for the address a connection is about to be opened to (any family but IPv4 and IPv6 counts
// as private).
bool is_private_socket_address(const sockaddr& address);

}  // namespace lumadrift::agent::web
