/*
 * Pins down how parse_url reads spellings that URL parsers tend to disagree on, then how it treats
 * schemes, ports and paths. A table drives the first test under the default Supported schemes, and
 * the second makes separate calls, some of them with Any.
 */
#include "platform/http/url.h"

#include <gtest/gtest.h>

namespace lumadrift::http {
namespace {

using namespace std::string_literals;

TEST(ParseUrl, ReadsHardSpellingsAsTheTransferDoes) {
  struct Case {
    std::string text;
    std::optional<std::string> host;  // nullopt with `parsed` false: refused
    int port;
    std::string origin;
    bool parsed = true;
  };
  const Case cases[] = {
      {"HTTP://Example.COM/x", "Example.COM", 80, "http://Example.COM"},
      {"https://u:p@h.example:443/a%20b?q#f", "h.example", 443, "https://h.example"},
      {"http://h.example:8080/", "h.example", 8080, "http://h.example:8080"},
      {"http://[::1]:8080/", "[::1]", 8080, "http://[::1]:8080"},
      {"http://[fe80::1%25eth0]/", "[fe80::1]", 80, "http://[fe80::1]"},   // the zone is not part of the host
      {"http://ex%41mple.com/", "exAmple.com", 80, "http://exAmple.com"},  // an encoded host is decoded
      {"http://evil.example\\@127.0.0.1/", "127.0.0.1", 80, "http://127.0.0.1"},
      {"http://127.0.0.1:99999/", std::nullopt, 0, "", false},  // port out of range
      {"http://a@b@127.0.0.1/", std::nullopt, 0, "", false},    // two user parts
      {"http://a.example\\b/", std::nullopt, 0, "", false},
      {"example.com/x", std::nullopt, 0, "", false},  // no scheme
      {"http://h.example\0.evil/"s, std::nullopt, 0, "", false},
      {"", std::nullopt, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parse_url(c.text);
    // A wrong verdict ends the whole test at this row, so the code below never dereferences an
    // empty result.
    ASSERT_EQ(url.has_value(), c.parsed);
    if (!url) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->effective_port, c.port);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(ParseUrl, SchemesPortsAndPaths) {
  // The same well-formed text is refused under Supported and accepted under Any, so only the
  // scheme decides.
  EXPECT_FALSE(parse_url("foo://h:12/p"));
  const auto any = parse_url("foo://h:12/p", UrlSchemes::Any);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->port, "12");
  EXPECT_EQ(any->effective_port, 12);
  EXPECT_FALSE(any->default_port);

  // The port text survives although it is the default; only default_port tells origin() to leave
  // it out.
  const auto written_default = parse_url("https://h.example:443/");
  ASSERT_TRUE(written_default);
  EXPECT_EQ(written_default->port, "443");
  EXPECT_TRUE(written_default->default_port);

  // An empty authority must come back as no host, not as an empty string.
  const auto file = parse_url("file:///tmp/a%20b", UrlSchemes::Any);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->scheme, "file");
  EXPECT_EQ(file->host, std::nullopt);
  EXPECT_EQ(file->path, "/tmp/a%20b");
  EXPECT_EQ(file->decoded_path, "/tmp/a b");

  const auto bare = parse_url("https://h.example");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
}

}  // namespace
}  // namespace lumadrift::http
