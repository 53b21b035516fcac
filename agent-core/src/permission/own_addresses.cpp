/*
 * Answers whether an address belongs to this machine by searching two cached lists, one per
 * address family. Both public functions go through one shared object, and each lookup first brings
 * the lists up to date and then searches them, all under the same mutex. A change notice from the
 * kernel or the age of the lists triggers a full new read; otherwise the cached lists answer.
 */
#include "agent-core/src/permission/own_addresses.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace lumadrift::agent::permission {
namespace {

using Address = std::array<unsigned char, 16>;

class OwnAddresses {
 public:
  bool contains(bool v6, const unsigned char* bytes) {
    Address a{};
    std::memcpy(a.data(), bytes, v6 ? 16 : 4);
    std::lock_guard lock(mutex_);
    refresh_if_stale();
    const auto& list = v6 ? v6_ : v4_;
    return std::find(list.begin(), list.end(), a) != list.end();
  }

 private:
  // A routing socket that hears of address changes; without one the age alone refreshes the list.
  void open_notices() {
    notices_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (notices_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
    if (::bind(notices_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(notices_);
      notices_ = -1;
    }
  }

  // Whether a notice came since the last look (the queue is drained; an overflow counts too).
  bool noticed() {
    if (notices_ < 0) return false;
    bool any = false;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(notices_, buffer, sizeof buffer, MSG_DONTWAIT);
      // What a notice says is not looked at: one of any kind is enough to read the whole list
      // again.
      if (n > 0) {
        any = true;
        continue;
      }
      if (n < 0 && errno == ENOBUFS) {
        any = true;
        continue;
      }
      break;
    }
    return any;
  }

  void refresh_if_stale() {
    const auto now = std::chrono::steady_clock::now();
    // The socket opens, and later the queue is drained, before getifaddrs runs. A change that
    // arrives during the read therefore stays queued and makes the next lookup read again.
    if (!read_once_) open_notices();
    const bool changed = noticed();
    if (read_once_ && !changed && now - read_at_ < kOwnAddressesAge) return;
    read_once_ = true;
    read_at_ = now;
    v4_.clear();
    v6_.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr) continue;
      Address a{};
      if (i->ifa_addr->sa_family == AF_INET) {
        std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
        v4_.push_back(a);
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
        v6_.push_back(a);
      }
    }
    ::freeifaddrs(list);
  }

  std::mutex mutex_;
  int notices_ = -1;
  bool read_once_ = false;
  std::chrono::steady_clock::time_point read_at_{};
  std::vector<Address> v4_;
  std::vector<Address> v6_;
};

OwnAddresses& own() {
  // Allocated once and never deleted, so lookups made while the process is shutting down still
  // find a live object.
  static OwnAddresses* const instance = new OwnAddresses;
  return *instance;
}

}  // namespace

bool is_own_ipv4(const unsigned char* address) { return own().contains(false, address); }

bool is_own_ipv6(const unsigned char* address) {
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(address, mapped, 12) == 0) return is_own_ipv4(address + 12);
  return own().contains(true, address);
}

}  // namespace lumadrift::agent::permission
