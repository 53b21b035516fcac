/*
 * Lists this machine's IPv4 addresses and blocks given addresses inside another process's network
 * namespace. The netlink messages are built and the namespace descriptors opened before a fork;
 * the helper then joins the namespaces and sends one message at a time, and its exit code tells
 * the parent which step failed.
 */
#include "agent-core/src/process_api/host_routes.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent::sandbox {

std::vector<in_addr> host_ipv4_addresses() {
  std::vector<in_addr> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o.s_addr == a.s_addr;
    if (!seen) out.push_back(a);
  }
  ::freeifaddrs(list);
  return out;
}

namespace {

// Sent as raw bytes, so the field order is the message format: 16 + 12 + 4 + 4 = 36 bytes without
// padding.
struct RouteRequest {
  nlmsghdr header;
  rtmsg route;
  rtattr dst_attr;
  in_addr dst;
};

// In the helper process: only system calls from here on (it is a copy of a threaded process).
[[noreturn]] void add_routes(int user_ns, int net_ns, const std::vector<RouteRequest>& requests) {
  // The user namespace comes first, since joining it grants the capabilities needed to enter the
  // network it owns. The kernel refuses that join to a multithreaded process, hence the
  // single-threaded helper.
  if (::setns(user_ns, CLONE_NEWUSER) != 0 || ::setns(net_ns, CLONE_NEWNET) != 0) ::_exit(2);
  // A socket belongs to the network namespace it was created in, so it must be opened after the
  // joins.
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) ::_exit(3);
  for (const RouteRequest& request : requests) {
    if (::send(fd, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) ::_exit(4);
    alignas(nlmsghdr) char answer[512];
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) ::_exit(5);
    const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
    if (head->nlmsg_type != NLMSG_ERROR) ::_exit(6);
    const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
    // An acknowledgement is an error message with code 0. An already existing route does not count
    // as a failure.
    if (err->error != 0 && err->error != -EEXIST) ::_exit(7);
  }
  ::_exit(0);
}

}  // namespace

void route_addresses_away(pid_t pid, const std::vector<in_addr>& addresses) {
  if (addresses.empty()) return;
  std::vector<RouteRequest> requests;
  uint32_t seq = 1;
  for (const in_addr& a : addresses) {
    RouteRequest r{};
    r.header.nlmsg_len = sizeof r;
    r.header.nlmsg_type = RTM_NEWROUTE;
    r.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_ACK;
    r.header.nlmsg_seq = seq++;
    r.route.rtm_family = AF_INET;
    // A 32-bit prefix matches this one address only.
    r.route.rtm_dst_len = 32;
    r.route.rtm_table = RT_TABLE_MAIN;
    r.route.rtm_protocol = RTPROT_STATIC;
    r.route.rtm_scope = RT_SCOPE_NOWHERE;
    r.route.rtm_type = RTN_UNREACHABLE;
    r.dst_attr.rta_len = RTA_LENGTH(sizeof(in_addr));
    r.dst_attr.rta_type = RTA_DST;
    r.dst = a;
    requests.push_back(r);
  }
  const int user_ns = ::open(fmt::format("/proc/{}/ns/user", pid).c_str(), O_RDONLY | O_CLOEXEC);
  const int net_ns = ::open(fmt::format("/proc/{}/ns/net", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (user_ns < 0 || net_ns < 0) {
    const int e = errno;
    if (user_ns >= 0) ::close(user_ns);
    if (net_ns >= 0) ::close(net_ns);
    throw Error(
        fmt::format("cannot reach the sandbox's network to keep this machine's addresses out: {}", std::strerror(e)));
  }
  const pid_t helper = ::fork();
  if (helper == 0) add_routes(user_ns, net_ns, requests);
  ::close(user_ns);
  ::close(net_ns);
  if (helper < 0) throw Error(fmt::format("cannot start the sandbox's route helper: {}", std::strerror(errno)));
  int status = 0;
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit code of 5, for example, means the kernel's answer was too short; a helper ended by a
  // signal is reported as step -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Error(fmt::format("cannot keep this machine's addresses out of the sandbox's network (step {})",
                            WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

}  // namespace lumadrift::agent::sandbox
