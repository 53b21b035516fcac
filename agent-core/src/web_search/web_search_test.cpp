/*
 * Drives the search code against a loopback HTTP server that plays all four engines, each under
 * its own path prefix. The fixture points the engines' base address variables at that server, so
 * search_on, search_with_fallback and the tool build their usual requests and get canned pages
 * back. A test can then repoint one engine or swap the browser setting in env_ before it searches.
 * The keyword tests at the end are plain text checks and need no server.
 */
#include "agent-core/src/web_search/web_search.h"

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "agent-core/src/web_fetch/renderers.h"
#include "platform/base/error.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::agent::web {
namespace {

using http::testing::LoopbackServer;

// Result pages shaped like each engine's: its markup, an advertisement or a block without a link
// to skip, and the engine's own redirect wrapped around each target.
constexpr const char* kDuckDuckGoPage = R"(<html><body><div class="serp">
<div class="result results_links result--ad"><a class="result__a" href="https://ads.example/x">Ad</a></div>
<div class="result results_links"><h2 class="result__title"><a class="result__a"
 href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Frust%3Fa%3D1%26b%3D2&amp;rut=abc">The <b>Rust</b> Book</a></h2>
<a class="result__snippet" href="#">Learn   Rust from the book.</a></div>
<div class="result"><a class="result__a" href="https://second.example/">Second</a><div class="result__snippet">Two</div></div>
</div></body></html>)";

// The first entry keeps its snippet in a b_caption block and the second in a bare paragraph; the
// test expects a snippet from both, and no hit from the b_ad entry.
constexpr const char* kBingPage = R"(<html><body><ol id="b_results">
<li class="b_ad"><h2><a href="https://ads.example/">Ad</a></h2></li>
<li class="b_algo"><div class="b_tpcn"></div><h2><a href="https://www.bing.com/ck/a?!&amp;p=1&amp;u=a1aHR0cHM6Ly9leGFtcGxlLmNvbS9ydXN0&amp;ntb=1">The Rust Book</a></h2>
<div class="b_caption"><p class="b_lineclamp2">Learn Rust from the book.</p></div></li>
<li class="b_algo"><h2><a href="https://second.example/">Second</a></h2><p>Two</p></li>
</ol></body></html>)";

constexpr const char* kYahooPage = R"(<html><body><div id="web"><ol>
<li><div class="dd algo algo-sr Sr"><div class="compTitle"><h3 class="title"><a
 href="https://r.search.yahoo.com/_ylt=Awr;_ylu=Y29s/RV=2/RE=1700000000/RO=10/RU=https%3a%2f%2fexample.com%2frust/RK=2/RS=abc-">The Rust Book</a></h3></div>
<div class="compText aAbs"><p>Learn Rust from the book.</p></div></div></li>
<li><div class="dd algo"><h3><a href="https://second.example/">Second</a></h3><div class="compText">Two</div></div></li>
</ol></div></body></html>)";

// The redirect links do not contain their target, so the expected addresses can only come from the
// mu attribute of the result block. The second block differs on purpose of coverage: another
// class, a relative link and a snippet in a plain span.
constexpr const char* kBaiduPage = R"(<html><body><div id="content_left">
<div class="result c-container" mu="https://example.com/rust"><h3 class="t"><a href="http://www.baidu.com/link?url=abc">The Rust Book</a></h3>
<div class="c-abstract">Learn Rust from the book.</div></div>
<div class="result-op c-container" mu="https://second.example/"><h3><a href="/link?url=def">Second</a></h3><span>Two</span></div>
</div></body></html>)";

// GoogleTest builds a new fixture object for each test, so the server and env_ start fresh; the
// environment variables do not, and are reset by hand.
class WebSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // The returned handler copies the page pointer and the key name, so it stays usable after
    // SetUp has returned.
    const auto serve = [](const char* page, const char* query_key) {
      return [page, query_key](const httplib::Request& req, httplib::Response& res) {
        // The comparison is made on the decoded value, so a wrong parameter name or bad escaping
        // of the space fails the search. It also lets a test make an engine fail by asking for
        // other words.
        if (req.get_param_value(query_key) != "rust book") {
          res.status = 400;
          return;
        }
        res.set_content(page, "text/html; charset=utf-8");
      };
    };
    // Each route is the prefix set by point plus the engine's own path: /ddg and /html/ give
    // /ddg/html/.
    s.Get("/ddg/html/", serve(kDuckDuckGoPage, "q"));
    s.Get("/bing/search", serve(kBingPage, "q"));
    s.Get("/yahoo/search", serve(kYahooPage, "p"));
    s.Get("/baidu/s", serve(kBaiduPage, "wd"));
    s.Get("/down/html/", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    server_.start();
    env_.browser.reset();  // the browser tier is covered by the fetch tests
    point("DUCKDUCKGO", "/ddg");
    point("BING", "/bing");
    point("YAHOO", "/yahoo");
    point("BAIDU", "/baidu");
  }
  // The variables belong to the whole process; left set, they would send later searches to a
  // server that is gone.
  void TearDown() override {
    for (const char* id : {"DUCKDUCKGO", "BING", "YAHOO", "BAIDU"})
      ::unsetenv(("LUMADRIFT_SEARCH_BASE_" + std::string(id)).c_str());
  }
  // The last argument of setenv allows overwriting, so a test can call this again after SetUp to
  // move an engine elsewhere.
  void point(const std::string& id, const std::string& path) {
    ::setenv(("LUMADRIFT_SEARCH_BASE_" + id).c_str(), server_.url(path).c_str(), 1);
  }

  LoopbackServer server_;
  FetchEnvironment env_ = default_fetch_environment();
};

TEST_F(WebSearchTest, ReadsEachEnginesResultPage) {
  for (SearchProvider provider : kSearchProviders) {
    const WebSearchResponse r = search_on(provider, "rust book", 10, env_, {});
    SCOPED_TRACE(std::string(search_provider_id(provider)));
    EXPECT_EQ(r.provider, search_provider_id(provider));
    ASSERT_EQ(r.results.size(), 2u);
    // Only the DuckDuckGo target has a query of its own: %3Fa%3D1%26b%3D2 must decode to ?a=1&b=2,
    // while the redirect's rut parameter is dropped.
    const std::string first_url =
        provider == SearchProvider::DuckDuckGo ? "https://example.com/rust?a=1&b=2" : "https://example.com/rust";
    EXPECT_EQ(r.results[0].url, first_url);
    EXPECT_EQ(r.results[0].title, "The Rust Book");
    // The DuckDuckGo page writes three spaces after "Learn", so this also checks that runs of
    // whitespace shrink to one.
    EXPECT_EQ(r.results[0].snippet, "Learn Rust from the book.");
    EXPECT_EQ(r.results[1].url, "https://second.example/");
    EXPECT_EQ(r.results[1].snippet, "Two");
    EXPECT_EQ(search_on(provider, "rust book", 1, env_, {}).results.size(), 1u);
  }
}

TEST_F(WebSearchTest, FallsBackToTheNextEngineAndReportsWhenAllFail) {
  point("DUCKDUCKGO", "/down");
  const WebSearchResponse r = search_with_fallback(SearchProvider::DuckDuckGo, "rust book", 5, env_, {});
  // Bing would answer too, so this fixes the order as well: Yahoo is tried before Bing.
  EXPECT_EQ(r.provider, "yahoo");
  try {
    // These words get status 400 from the canned pages, while DuckDuckGo still points at the 503
    // route, so no engine is left to answer.
    search_with_fallback(SearchProvider::Bing, "something else", 5, env_, {});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // A position of 0 from rfind means the message starts with this text: the engine asked for is
    // reported first.
    EXPECT_EQ(std::string(e.message()).rfind("bing: HTTP 400 for", 0), 0u) << e.message();
    EXPECT_NE(std::string(e.message()).find("; duckduckgo: HTTP 503"), std::string::npos) << e.message();
  }
}

TEST_F(WebSearchTest, ToolRendersNumberedResults) {
  WebSearchTool tool(SearchProvider::Bing, env_);
  EXPECT_EQ(tool.call(R"({"query":"rust book","max_results":1})", {}),
            "Search results for \"rust book\" (via bing, 1 results):\n\n1. The Rust Book\n   URL: "
            "https://example.com/rust\n   Learn Rust from the book.\n");
}

// An engine that writes its results with a script is read through the headless browser; its own
// (local) address serves the page, and nothing the page loads reaches another local port.
TEST_F(WebSearchTest, AnEnginePageInTheBrowserReachesNoOtherLocalAddress) {
  env_.browser = find_chrome();
  if (!env_.browser) GTEST_SKIP() << "no Chrome or Chromium installed";
  // Atomic because the server's handler runs on another thread than the test.
  std::atomic<int> other_hits{0};
  LoopbackServer other;  // after what its handler counts, so it stops first
  // This handler runs before route matching, so a request for any path is counted, not just the
  // two the page tries.
  other.server().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++other_hits;
    res.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  other.start();
  const std::string page =
      "<html><body><div class='serp' id='serp'></div><img src='" + other.url("/pixel.png") +
      "'>"
      "<script>fetch('" +
      other.url("/beacon") +
      "', {mode: 'no-cors'}).catch(() => {});"
      "document.getElementById('serp').innerHTML = '<div class=\"result\"><a class=\"result__a\" "
      "href=\"https://example.com/scripted\">Scripted result</a><div class=\"result__snippet\">By a script"
      "</div></div>';</script></body></html>";
  server_.server().Get("/scripted/html/",
                       [&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  point("DUCKDUCKGO", "/scripted");
  const WebSearchResponse r = search_on(SearchProvider::DuckDuckGo, "rust book", 5, env_, {});
  // The served markup has an empty serp block, so a hit shows that the script ran before the page
  // was read.
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0].url, "https://example.com/scripted");
  EXPECT_EQ(other_hits.load(), 0);
}

TEST(SearchKeywordsTest, DropsQuestionWordsAndPunctuation) {
  EXPECT_EQ(extract_search_keywords("What is the latest version of Rust?"), "latest version Rust");
  // The plus signs of C++ belong to the word and stay, while the comma and the exclamation mark
  // go.
  EXPECT_EQ(extract_search_keywords("Please search the web for C++ async, thanks!"), "C++ async thanks");
  EXPECT_EQ(extract_search_keywords("上海 天气"), "上海 天气");
  // Each word here is filler, so the original text is returned instead of an empty query.
  EXPECT_EQ(extract_search_keywords("what is it?"), "what is it?");
}

}  // namespace
}  // namespace lumadrift::agent::web
