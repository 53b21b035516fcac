#pragma once
// The addresses of this machine's own interfaces. A service that listens on every address answers
// on the machine's public and global addresses as on loopback, so "local" means all of them, not
// only the loopback and private ranges.
//
// The list is read with getifaddrs and read again once it is older than kOwnAddressesAge or when
// the kernel reports an address change (a routing-socket notice), so an address a network brings
// up counts from then on.
//
// Thread rules: any thread; one reader refreshes the list at a time.

#include <chrono>

namespace lumadrift::agent::permission {

inline constexpr std::chrono::seconds kOwnAddressesAge{3};

// Whether an IPv4 (4 bytes) or IPv6 (16 bytes) address is one of this machine's own. An IPv4-mapped
// IPv6 address is judged by its IPv4 part.
bool is_own_ipv4(const unsigned char* address);
bool is_own_ipv6(const unsigned char* address);

}  // namespace lumadrift::agent::permission
