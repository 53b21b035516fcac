/*
 * Checks that the machine's own addresses count as local, first for the interfaces as they are and
 * then for addresses added while the process runs. Adding addresses needs a private network
 * namespace, so one test starts this same binary again under unshare with an environment variable
 * set. The test that changes the interface skips itself unless it sees that variable.
 */
#include "agent-core/src/permission/own_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agent-core/src/permission/url.h"
#include "agent-core/src/web_fetch/url_guard.h"
#include "platform/base/error.h"

namespace lumadrift::agent::permission {
namespace {

constexpr const char* kInNamespace = "LUMADRIFT_OWN_ADDRESS_NAMESPACE";

// Every address this machine's interfaces have now is local.
TEST(OwnAddresses, EveryInterfaceAddressIsLocal) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  int seen = 0;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
    ++seen;
    EXPECT_TRUE(web::is_private_socket_address(*i->ifa_addr)) << i->ifa_name;
  }
  ::freeifaddrs(list);
  // Without this the test would pass on an empty list, having compared nothing.
  EXPECT_GT(seen, 0);
}

// Run inside a network namespace of its own (see the test below): a public address given to an
// interface is local from the moment the kernel reports it, without waiting for the list to age.
TEST(OwnAddressesInNamespace, ANewPublicAddressIsLocalAtOnce) {
  if (!std::getenv(kInNamespace)) GTEST_SKIP() << "runs inside its own network namespace only";
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  unsigned char v4[4];
  ASSERT_EQ(inet_pton(AF_INET, "8.8.4.4", v4), 1);
  // Asked before the address is added, so that a list without it is already cached. The answers
  // further down then have to come from a fresh read, not from the first one.
  EXPECT_FALSE(is_private_ipv4(v4));
  EXPECT_NO_THROW(web::check_fetch_url("http://8.8.4.4:9/", false));
  // The nodad option skips duplicate address detection, so the IPv6 address is usable as soon as
  // the command returns.
  ASSERT_EQ(std::system("ip addr add 8.8.4.4/32 dev lo && ip addr add 2001:db8::5/128 dev lo nodad"), 0);
  EXPECT_TRUE(is_private_ipv4(v4));
  EXPECT_TRUE(is_private_ip_text("8.8.4.4"));
  EXPECT_TRUE(is_private_ip_text("[::ffff:8.8.4.4]"));
  EXPECT_TRUE(web::names_local_destination("http://8.8.4.4:8080/"));
  try {
    web::check_fetch_url("http://8.8.4.4:8080/", false);
    ADD_FAILURE() << "fetched this machine's own address";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("local or private network address"), std::string::npos) << e.what();
  }
  unsigned char v6[16];
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::5", v6), 1);
  EXPECT_TRUE(is_own_ipv6(v6));
}

TEST(OwnAddresses, AnAddressGivenToAnInterfaceBecomesLocal) {
  // Tries out the namespace itself, since unshare may be installed while the kernel or its
  // settings forbid unprivileged use.
  if (std::system("command -v unshare >/dev/null && command -v ip >/dev/null && unshare -rn true 2>/dev/null") != 0)
    GTEST_SKIP() << "no unprivileged network namespaces here";
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  const std::string command = std::string(kInNamespace) + "=1 unshare -rn '" + self.string() +
                              "' --gtest_filter=OwnAddressesInNamespace.* >/dev/null 2>&1";
  // The child's output is discarded, so its exit status is the only result; the failure text gives
  // the command to run by hand.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "run: " << command;
}

}  // namespace
}  // namespace lumadrift::agent::permission
