#include "agent-core/src/permission/url.h"

#include <gtest/gtest.h>

#include "agent-core/src/permission/egress.h"
#include "agent-core/src/web_fetch/url_guard.h"
#include "platform/base/error.h"
#include "platform/http/url.h"

namespace lumadrift::agent::permission {
namespace {

TEST(CanonicalHost, MapsLookAlikesAndEveryIpv4Spelling) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"①②⑦.0.0.1", "127.0.0.1"},
      {"１２７.０.０.１", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"LOCALHOST.", "localhost"},
      {"[::FFFF:127.0.0.1]", "::ffff:127.0.0.1"},
      {"Example.COM", "example.com"},
      {"bücher.example", "xn--bcher-kva.example"},
      {"cafe.example", "cafe.example"},
      {"0xcafe.example", "0xcafe.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_host(c.in), c.want) << c.in;
}

// The gate and the fetcher judge the same URLs the same way: one table, one parser.
TEST(PrivateAddresses, TheGateAndTheFetcherAgree) {
  const char* private_urls[] = {
      "http://127.0.0.1/",          "http://①②⑦.0.0.1/",       "http://2130706433/",
      "http://0177.0.0.1/",         "http://0x7f.1/",          "http://[::1]/",
      "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "http://[64:ff9b::a00:1]/",
      "http://10.1.2.3/",           "http://172.16.0.1/",      "http://192.168.1.1/",
      "http://169.254.169.254/",    "http://100.64.0.1/",      "http://0.0.0.0/",
      "http://[fd00::1]/",          "http://[fe80::1]/",       "http://224.0.0.1/",
      "http://255.255.255.255/",    "http://localhost:8080/",  "http://app.localhost/",
      "http://192.0.0.8/",          "http://198.18.0.1/",
  };
  for (const char* url : private_urls) {
    EXPECT_TRUE(is_private_url(url)) << url;
    try {
      web::check_fetch_url(url, false);
      ADD_FAILURE() << "fetched " << url;
    } catch (const Error& e) {
      EXPECT_NE(e.message().find("local or private network address"), std::string::npos) << url << ": " << e.message();
    }
  }
  for (const char* url :
       {"http://8.8.8.8/", "http://[2606:4700::1111]/", "http://93.184.216.34:8080/", "http://[::ffff:8.8.8.8]/"}) {
    EXPECT_FALSE(is_private_url(url)) << url;
    EXPECT_NO_THROW(web::check_fetch_url(url, false)) << url;
  }
  EXPECT_TRUE(is_loopback_host("①②⑦.0.0.1"));
  EXPECT_TRUE(is_loopback_host("2130706433"));
}

// Every spelling of this machine gives the local path to check; another host does not.
TEST(FileUris, EverySpellingOfThisMachineIsLocal) {
  for (const char* uri : {"file:///etc/shadow", "file://localhost/etc/shadow", "file://127.0.0.1/etc/shadow",
                          "file://①②⑦.0.0.1/etc/shadow", "file://2130706433/etc/shadow", "file://[::1]/etc/shadow",
                          "file://LOCALHOST./etc/shadow"})
    EXPECT_EQ(file_uri_path(uri), std::filesystem::path("/etc/shadow")) << uri;
  EXPECT_EQ(file_uri_path("file://host/etc/shadow"), std::nullopt);
  EXPECT_EQ(file_uri_path("https://h/etc/shadow"), std::nullopt);
  auto parsed = http::parse_url("https://h.example/x");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->effective_port, 443);
}

}  // namespace
}  // namespace lumadrift::agent::permission
