/*
 * Checks the serving rules without a web view: a Fixture compresses a handful of files into an
 * in-memory asset table, and serve_page_request is asked for addresses whose body, type and
 * headers are known. Further tests feed the table a truncated stream, read the main file names out
 * of page markup, and run PageFilesAhead against the same kind of table. The table's entries point
 * into the Fixture's streams, so each test keeps the Fixture alive beside the table.
 */
#include "platform/shell/schemes/page_scheme.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "platform/shell/schemes/asset_table.h"
#include "platform/shell/schemes/page_files_ahead.h"

namespace lumadrift::shell {
namespace {

std::string compress(const std::string& data) {
  // size goes in as the room available and comes back as the number of bytes written, so the
  // buffer is cut to it below.
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table like the generator's: sorted keys, one Brotli stream each.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> streams;
  std::vector<EmbeddedAsset> entries;
  std::vector<std::string_view> hashes = {"'sha256-AAA='", "'sha256-BBB='"};

  explicit Fixture(std::vector<std::pair<std::string, std::string>> f) : files(std::move(f)) {
    std::sort(files.begin(), files.end());
    // entries hold raw pointers into these strings. Without the reserve a growing vector would
    // move the strings, and a short string can keep its bytes inside the object, so earlier
    // pointers would dangle.
    streams.reserve(files.size());
    for (auto& [key, data] : files) {
      streams.push_back(compress(data));
      entries.push_back({key, reinterpret_cast<const unsigned char*>(streams.back().data()), streams.back().size()});
    }
  }
  AssetTable table() const { return AssetTable(entries, hashes); }
};

AppConfig config() {
  AppConfig c;
  c.csp = {{"default-src", "'self'"}, {"script-src", "'self'"}, {"style-src", "'self' 'unsafe-inline'"}};
  c.csp_exempt_directives = {"style-src"};
  return c;
}

const std::string kIndex = "<!doctype html><html><body>page</body></html>";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Returned as a temporary, which C++17 builds directly in the caller's variable, so the pointers
// in entries stay valid.
Fixture standard() {
  return Fixture({{"/index.html", kIndex},
                  {"/assets/index-Ab12Cd34.js", "console.log(1)"},
                  {"/assets/index-Ab12Cd34.css", "body{}"},
                  {"/assets/logo-x.png", kPng},
                  {"/logo.svg", "<svg/>"},
                  {"/about.html", "<p>about</p>"},
                  {"/docs/index.html", "<p>docs</p>"},
                  {"/data.bin", "raw"}});
}

TEST(PageScheme, MapsRequestsToFilesWithFallbacks) {
  Fixture f = standard();
  AssetTable t = f.table();
  struct Case {
    const char* uri;
    std::string body;
    const char* type;
  } cases[] = {
      {"lumadrift://localhost/", kIndex, "text/html"},
      {"lumadrift://localhost", kIndex, "text/html"},
      {"lumadrift://localhost/index.html", kIndex, "text/html"},
      {"lumadrift://localhost/about", "<p>about</p>", "text/html"},         // + ".html"
      {"lumadrift://localhost/docs/", "<p>docs</p>", "text/html"},          // + "/index.html"
      {"lumadrift://localhost/settings/providers", kIndex, "text/html"},    // client-side route
      {"lumadrift://localhost/assets/missing-zz.js", kIndex, "text/html"},  // no error for a lost chunk
      {"lumadrift://localhost/assets/index-Ab12Cd34.js?v=3#x", "console.log(1)", "text/javascript"},
      {"lumadrift://localhost/assets/index-Ab12Cd34.css", "body{}", "text/css"},
      {"lumadrift://localhost/assets/logo-x.png", kPng, "image/png"},
      {"lumadrift://localhost/logo.svg", "<svg/>", "image/svg+xml"},
      {"lumadrift://localhost/data.bin", "raw", "text/html"},               // unknown extension
      {"lumadrift://localhost/%61bout.html", "<p>about</p>", "text/html"},  // percent-decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    SchemeResponse r = serve_page_request(t, config(), c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.type);
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "lumadrift://localhost");
    // "/data.bin" also gets text/html, but only as the type for unknown extensions; its body does
    // not start with "<", so no policy header is expected for it.
    bool html = std::string(c.type) == "text/html" && c.body.find('<') == 0;
    EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, html);
  }
}

TEST(PageScheme, PolicyAddsScriptHashesAndLeavesStylesAlone) {
  Fixture f = standard();
  SchemeResponse r = serve_page_request(f.table(), config(), "lumadrift://localhost/");
  ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(*r.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'");
}

// The lookup runs through "/nothing", "/nothing.html", "/nothing/index.html" and "/index.html" and
// finds none; the message names the key first asked for.
TEST(PageScheme, MissingIndexIsAServerError) {
  Fixture f(std::vector<std::pair<std::string, std::string>>{{"/app.js", "x"}});
  SchemeResponse r = serve_page_request(f.table(), config(), "lumadrift://localhost/nothing");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body, "asset not found: /nothing");
}

TEST(PageScheme, RequestKeys) {
  EXPECT_EQ(page_request_key("lumadrift://localhost/a/b/?q"), "/a/b");
  EXPECT_EQ(page_request_key("lumadrift://localhost/%E4%B8%AD.html"), "/\xe4\xb8\xad.html");
  // %FF decodes to a lone byte that no valid UTF-8 text can hold and turns into the three bytes of
  // U+FFFD; "%zz" is no escape and stays.
  EXPECT_EQ(page_request_key("lumadrift://localhost/%FF%zz"), "/\xef\xbf\xbd%zz");  // invalid UTF-8, bad escape
}

TEST(AssetTableTest, CorruptStreamCountsAsAbsent) {
  Fixture f(std::vector<std::pair<std::string, std::string>>{{"/index.html", std::string(5000, 'a')}});
  EXPECT_TRUE(f.table().get("/index.html"));
  // table() builds a new table from entries on each call, so the next line sees the halved size.
  f.entries[0].size /= 2;  // truncated stream
  EXPECT_FALSE(f.table().get("/index.html"));
  EXPECT_FALSE(f.table().get("/other"));
}

TEST(PageFilesAhead, TheBuiltPageNamesItsMainScriptAndStyleSheet) {
  struct Case {
    const char* html;
    std::vector<std::string> keys;
  };
  // The last two cases give no keys: one has its script marker on a paragraph and a relative
  // address on its link, the other a tag that is never closed.
  const Case cases[] = {
      {R"(<link crossorigin href="/assets/index-A1.js" data-main-entry><script defer src="/boot.js"></script>)"
       R"(<link crossorigin href="/assets/index-B2.css" data-main-style>)",
       {"/assets/index-A1.js", "/assets/index-B2.css"}},
      // The script first, whatever the order in the page.
      {R"(<link href="/s.css" data-main-style><link data-main-entry href="/m.js">)", {"/m.js", "/s.css"}},
      {R"(<link rel="icon" href="/logo.svg"><script src="/boot.js"></script>)", {}},
      // Only a link's own address counts.
      {R"(<p data-main-entry>see href="/x.js"</p><link href="relative.css" data-main-style>)", {}},
      {R"(<link href="/m.js" data-main-entry)", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(main_page_files(c.html), c.keys) << c.html;
}

TEST(PageFilesAhead, ExpandsThePagesMainFilesOnceAndAnswersAsTheTableWould) {
  const std::string page = R"(<html><head><link crossorigin href="/assets/index-Ab12Cd34.js" data-main-entry>)"
                           R"(<link crossorigin href="/assets/index-Ab12Cd34.css" data-main-style></head></html>)";
  Fixture f({{"/index.html", page},
             {"/assets/index-Ab12Cd34.js", "console.log(1)"},
             {"/assets/index-Ab12Cd34.css", "body{}"},
             {"/logo.svg", "<svg/>"}});
  AssetTable table = f.table();
  PageFilesAhead ahead;
  // Joining waits for the worker to finish; without it take() could still find nothing.
  ahead.start(table).join();

  for (const char* uri :
       {"lumadrift://localhost/assets/index-Ab12Cd34.js", "lumadrift://localhost/assets/index-Ab12Cd34.css"}) {
    // fresh goes through the table and sets the standard, while early gets the bytes taken ahead.
    // Comparing type and headers as well shows that handing the bytes in changes only where they
    // come from.
    const SchemeResponse fresh = serve_page_request(table, config(), uri);
    std::optional<std::string> expanded = ahead.take(page_request_key(uri));
    ASSERT_TRUE(expanded) << uri;
    const SchemeResponse early = serve_page_request(table, config(), uri, std::move(expanded));
    EXPECT_EQ(early.status, fresh.status);
    EXPECT_EQ(early.content_type, fresh.content_type);
    EXPECT_EQ(early.headers, fresh.headers);
    EXPECT_EQ(early.body, fresh.body);
    // Handed over once: a reload expands the file anew.
    EXPECT_FALSE(ahead.take(page_request_key(uri))) << uri;
  }
  // The page itself and a file it does not mark as a main one are not expanded ahead, so neither
  // can be taken.
  EXPECT_FALSE(ahead.take("/index.html"));
  EXPECT_FALSE(ahead.take("/logo.svg"));
}

TEST(MediaType, SignatureBeatsExtensionExceptForSvg) {
  EXPECT_EQ(media_type("/a.js", kPng), "image/png");
  // The same PNG bytes as above get the svg type here, since that extension is checked before the
  // content.
  EXPECT_EQ(media_type("/a.svg", kPng), "image/svg+xml");
  EXPECT_EQ(media_type("/f.woff2", "wOF2...."), "application/font-woff");
  // The explicit length keeps the zero bytes; a plain literal would end at the first one and give
  // an empty string.
  EXPECT_EQ(media_type("/f.ttf", std::string("\0\1\0\0\0", 5)), "application/font-sfnt");
  EXPECT_EQ(media_type("/x.unknown", "plain"), "text/html");
  EXPECT_EQ(media_type("/x.unknown", "plain", "application/octet-stream"), "application/octet-stream");
}

}  // namespace
}  // namespace lumadrift::shell
