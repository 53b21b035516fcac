#pragma once
// The first IPv4 address of this machine that is not a loopback address, as text, or nothing: a
// sandboxed run with the network reaches the host there (as any other machine of its network
// would), never on its loopback.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <optional>
#include <string>

namespace lumadrift::agent::testing {

inline std::optional<in_addr> host_outside_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<in_addr> found;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP))
      continue;
    found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace lumadrift::agent::testing
