/*
 * Feeds fixed command, host and URL texts to the egress functions and compares the answers with
 * literal expectations. The command table pins the exact wording of the description, since that
 * string is compared whole. The address tests pair names that must count as private or loopback
 * with near misses that must not. Commands are judged with the second argument left at its
 * default.
 */
#include "agent-core/src/permission/egress.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::permission {
namespace {

// One row of the table. An empty `egress` means the command has nothing to report, which differs
// from a reported "(unknown destination)".
struct EgressCase {
  std::string command;
  std::optional<std::string> egress;
};

class DetectEgress : public testing::TestWithParam<EgressCase> {};

// The command is streamed because the generated test name carries just the row's index.
TEST_P(DetectEgress, Table) { EXPECT_EQ(detect_egress(GetParam().command), GetParam().egress) << GetParam().command; }

// Option values must not be taken for destinations: in "curl -o page.html example.com" the file
// name is skipped. A repeated destination is listed once when it directly follows itself, but a,
// b, a gives three entries. The lone word after wget counts as a host, while scp needs a remote
// operand, so "a.txt b.txt" is unknown. A here-document body is data, so the curl line inside it
// reports nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectEgress,
    testing::Values(EgressCase{"curl https://example.com/api", "curl -> example.com"},
                    EgressCase{"curl -o page.html example.com", "curl -> example.com"},
                    EgressCase{"curl http://localhost:3000", std::nullopt},
                    EgressCase{"curl 127.0.0.1:8080/x", std::nullopt},
                    EgressCase{"curl", "curl -> (unknown destination)"},
                    EgressCase{"wget -O out.html https://example.com", "wget -> example.com"},
                    EgressCase{"wget report.txt", "wget -> report.txt"},
                    EgressCase{"ssh -p 2222 deploy@example.com uptime", "ssh -> example.com"},
                    EgressCase{"ssh -i key", "ssh -> (unknown destination)"},
                    EgressCase{"scp ./a.txt user@example.com:/tmp/", "scp -> example.com"},
                    EgressCase{"rsync -av src/ backup:/data", "rsync -> backup"},
                    EgressCase{"scp a.txt b.txt", "scp -> (unknown destination)"},
                    EgressCase{"nc -w 5 example.com 443", "nc -> example.com"},
                    EgressCase{"nc 1234", "nc -> (unknown destination)"},
                    EgressCase{"/usr/bin/curl https://example.com", "curl -> example.com"},
                    EgressCase{"command curl https://example.com", "curl -> example.com"},
                    EgressCase{"curl https://a.example; curl https://a.example", "curl -> a.example"},
                    EgressCase{"curl https://a.example; wget https://b.example; curl https://a.example",
                               "curl -> a.example, wget -> b.example, curl -> a.example"},
                    // A network command cannot hide behind another one or behind a wrapper.
                    EgressCase{"ls & curl https://example.com", "curl -> example.com"},
                    EgressCase{"ls\ncurl https://example.com", "curl -> example.com"},
                    EgressCase{"\\curl https://example.com", "curl -> example.com"},
                    EgressCase{"env X=1 curl 'https://example.com'", "curl -> example.com"},
                    EgressCase{"(curl https://example.com)", "curl -> example.com"},
                    EgressCase{"cat <<EOF\ncurl https://example.com\nEOF", std::nullopt}));

TEST(PrivateAddresses, Hosts) {
  for (auto h : {"printer", "nas.local", "corp.internal", "router.home.arpa", "app.localhost", "192.168.1.10",
                 "100.64.0.1", "[fd00::1]", "::ffff:10.0.0.1", ""})
    EXPECT_TRUE(is_private_host(h)) << h;
  for (auto h : {"example.com", "203.0.113.7", "100.128.0.1", "2001:db8::1"}) EXPECT_FALSE(is_private_host(h)) << h;
}

TEST(PrivateAddresses, Urls) {
  // Without a scheme this is not an absolute URL, so it is private although the host itself is
  // public.
  EXPECT_TRUE(is_private_url("example.com"));
  EXPECT_FALSE(is_private_url("https://example.com/x"));
  EXPECT_TRUE(is_private_url("http://[::1]:8080/"));
  EXPECT_TRUE(is_private_url("http://10.1.2.3/"));
  EXPECT_TRUE(is_private_url("http://printer/"));
}

TEST(PrivateAddresses, Loopback) {
  for (auto h : {"localhost", "a.localhost", "127.1.2.3", "0.0.0.0", "::1", "[::]", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_loopback_host(h)) << h;
  // The empty host is private but not loopback, so the two predicates differ there.
  for (auto h : {"", "10.0.0.1", "example.com", "::ffff:10.0.0.1"}) EXPECT_FALSE(is_loopback_host(h)) << h;
}

}  // namespace
}  // namespace lumadrift::agent::permission
