#include "agent-core/src/web_fetch/page_charset.h"

#include <gtest/gtest.h>

#include "agent-core/src/web_fetch/page_fetch.h"

namespace lumadrift::agent::web {
namespace {

TEST(PageCharset, DecodedByHeaderThenMetaThenReplaced) {
  struct Case {
    const char* content_type;
    std::string body;
    const char* text;
  };
  const Case cases[] = {
      {"text/plain; charset=ISO-8859-1", "caf\xE9 \x93quoted\x94", "caf\u00e9 \u201cquoted\u201d"},
      {"text/plain; charset=\"Shift_JIS\"", "\x93\xfa\x96\x7b", "\u65e5\u672c"},
      {"text/plain;charset=gb2312", "\xd6\xd0\xce\xc4", "\u4e2d\u6587"},
      {"text/html", "<meta charset=\"windows-1252\"><p>na\xEFve</p>",
       "<meta charset=\"windows-1252\"><p>na\u00efve</p>"},
      {"text/html", "<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=euc-kr'>\xc7\xd1",
       "<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=euc-kr'>\ud55c"},
      // The header wins over the document; a byte-order mark over both.
      {"text/html; charset=utf-8", "<meta charset=latin1>\xc3\xa9", "<meta charset=latin1>\u00e9"},
      {"text/html; charset=latin1", "\xEF\xBB\xBF\xc3\xa9", "\u00e9"},
      {"text/plain",
       std::string("\xFF\xFE"
                   "a\0\xe9\0",
                   6),
       "a\u00e9"},
      // Unlabelled, or labelled past anyone's reading: UTF-8, invalid bytes replaced.
      {"text/plain", "ok \xE9 end", "ok \uFFFD end"},
      {"text/plain; charset=no-such-encoding", "x\xE9", "x\uFFFD"},
      {"text/plain; charset=utf-7", "+AGEAYgBj-", "+AGEAYgBj-"},
      {"text/html", "<meta charset=utf-16>\xc3\xa9", "<meta charset=utf-16>\u00e9"},
  };
  for (const Case& c : cases) {
    const bool html = std::string_view(c.content_type).starts_with("text/html");
    EXPECT_EQ(decode_page_text(c.body, c.content_type, html), c.text) << c.content_type << " " << c.body;
  }
  // A meta element past the first 1024 bytes is read too: the page is decoded again in its encoding.
  const std::string pad = "<!--" + std::string(1100, ' ') + "-->";
  const struct {
    std::string body;
    const char* text;
  } late[] = {
      {pad + "<meta charset=latin1>\xE9", "<meta charset=latin1>\u00e9"},
      {pad + "<meta charset=\"Shift_JIS\">\x93\xfa\x96\x7b", "<meta charset=\"Shift_JIS\">\u65e5\u672c"},
      {pad + "<meta http-equiv=content-type content='text/html; charset=windows-1251'>\xcf\xf0\xe8",
       "<meta http-equiv=content-type content='text/html; charset=windows-1251'>\u041f\u0440\u0438"},
      {pad + "<meta charset=gbk>\xd6\xd0", "<meta charset=gbk>\u4e2d"},
  };
  for (const auto& c : late) {
    EXPECT_EQ(decode_page_text(c.body, "text/html", true).substr(pad.size()), c.text) << c.body.substr(pad.size());
  }
  // A UTF-8 page that mentions a meta element in a comment or a script stays UTF-8.
  const std::string utf8 = "<p>caf\u00e9 \u65e5\u672c</p>";
  for (const std::string& quoted :
       {std::string("<!-- <meta charset=windows-1252> -->"),
        std::string("<script>var m = '<meta charset=\"shift_jis\">';</script>"),
        std::string("<style>/* <meta charset=gbk> */</style>"), std::string("<title><meta charset=latin1></title>"),
        std::string("<textarea><meta charset=koi8-r></textarea>")}) {
    EXPECT_EQ(decode_page_text(pad + quoted + utf8, "text/html", true), pad + quoted + utf8) << quoted;
  }
  // The first 1024 bytes skip comments too; a meta element after the script still counts.
  EXPECT_EQ(decode_page_text("<!--<meta charset=latin1>--><p>\u00e9</p>", "text/html", true),
            "<!--<meta charset=latin1>--><p>\u00e9</p>");
  EXPECT_EQ(decode_page_text(pad + "<script>x</script><meta charset=latin1>\xE9", "text/html", true).substr(pad.size()),
            "<script>x</script><meta charset=latin1>\u00e9");

  EXPECT_TRUE(mostly_replacement("a \uFFFD\uFFFD\uFFFD b"));
  EXPECT_FALSE(mostly_replacement("one \uFFFD in a line of ordinary words"));
  EXPECT_FALSE(mostly_replacement(""));
}

TEST(PageCharset, FetchedPagesAreDecodedBeforeTheyAreRead) {
  const FetchedPage page = page_from_raw(RawPage{"https://example.com/", 200, "text/html; charset=iso-8859-1",
                                                 "<html><head><title>R\xE9sum\xE9</title></head><body><p>Gr\xFC\xDF"
                                                 "e aus M\xFCnchen</p></body></html>"},
                                         "fetch");
  EXPECT_EQ(page.title, "R\u00e9sum\u00e9");
  EXPECT_NE(page.content.find("Gr\u00fc\u00dfe aus M\u00fcnchen"), std::string::npos) << page.content;
  EXPECT_EQ(page.content.find("could not be decoded"), std::string::npos);

  // A page that is mostly bytes of no encoding it names says so instead of passing them on as text.
  const FetchedPage soup =
      page_from_raw(RawPage{"https://example.com/", 200, "text/plain", std::string(400, '\xE9')}, "fetch");
  EXPECT_EQ(soup.content.rfind("[Most of this page's text could not be decoded", 0), 0u) << soup.content.substr(0, 80);
}

}  // namespace
}  // namespace lumadrift::agent::web
