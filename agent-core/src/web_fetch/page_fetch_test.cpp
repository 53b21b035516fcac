#include "agent-core/src/web_fetch/page_fetch.h"

#include <atomic>
#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "agent-core/src/web_fetch/renderers.h"
#include "agent-core/src/web_fetch/url_guard.h"
#include "agent-core/src/web_fetch/web_fetch_tool.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::agent::web {
namespace {

using http::testing::LoopbackServer;

constexpr const char* kArticle =
    "<html><head><title>Ordinary page</title></head><body><nav><a href='/'>Home</a></nav>"
    "<article><h1>Ordinary page</h1><p>Plain server-rendered text that a fetch reads without running any "
    "script at all, long enough to count as the content of the page.</p></article></body></html>";

class PageFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content(kArticle, "text/html"); });
    s.Get("/plain",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("just text", "text/plain"); });
    s.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\x89PNG", 4), "image/png");
    });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>" + std::string(3 << 20, 'x') + "</p>", "text/html");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/hop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(server_.url("/page")); });
    s.Get("/to-private",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://10.0.0.1/admin"); });
    s.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(server_.port()) + "/page");
    });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      if (on_silent_) on_silent_();
      server_.stopping().wait_for(std::chrono::seconds(30));
      res.set_content("late", "text/plain");
    });
    s.Get("/scripted", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><div id='root'></div><script>document.getElementById('root').innerHTML = "
          "'<p>' + 'Rendered by a script after the page loaded, text that no plain fetch can see.' + '</p>';"
          "</script></body></html>",
          "text/html");
    });
    server_.start();
  }

  FetchedPage fetch(const std::string& path, FetchPolicy policy = {.allow_private = true},
                    LocalMethod method = LocalMethod::FetchOnly, const runtime::CancellationToken& token = {}) {
    return fetch_page(server_.url(path), FetchConfig{.local_method = method}, policy, env_, token);
  }

  std::string failure(const std::string& path, FetchPolicy policy = {.allow_private = true}) {
    try {
      fetch(path, policy);
    } catch (const Error& e) {
      return e.message();
    }
    return "no error";
  }

  std::function<void()> on_silent_;  // runs on the server's thread when /silent is asked for
  LoopbackServer server_;
  FetchEnvironment env_ = default_fetch_environment();
};

TEST_F(PageFetchTest, ReadsPagesAndTextAndFollowsRedirects) {
  const FetchedPage page = fetch("/hop");
  EXPECT_EQ(page.url, server_.url("/page"));
  EXPECT_EQ(page.title, "Ordinary page");
  EXPECT_EQ(page.content_type, "text/markdown");
  EXPECT_EQ(page.content.find("Home"), std::string::npos);
  EXPECT_EQ(page.content.rfind("# Ordinary page\n\nPlain server-rendered text", 0), 0u) << page.content;
  EXPECT_EQ(fetch("/plain").content, "just text");
}

TEST_F(PageFetchTest, UnsafeOversizedAndBrokenFetchesFailCleanly) {
  struct Case {
    std::string path;
    FetchPolicy policy;
    std::string error_start;
  };
  for (const Case& c : {
           Case{"/page", {}, "refusing to fetch"},  // a model's address on the loopback
           Case{"/to-private", {.allow_private = true}, "refusing to fetch http://10.0.0.1/admin"},
           Case{"/to-localhost", {.allow_private = true}, "refusing to fetch http://localhost:"},
           Case{"/to-file", {.allow_private = true}, "only http and https"},
           Case{"/huge", {.allow_private = true, .limits = {.max_bytes = 1 << 20}}, "page too large"},
           Case{"/missing", {.allow_private = true}, "HTTP 404 for"},
           Case{"/binary", {.allow_private = true}, "unsupported content type image/png"},
           Case{"/silent",
                {.allow_private = true, .limits = {.total_timeout = std::chrono::milliseconds(300)}},
                "timed out fetching"},
       }) {
    EXPECT_EQ(failure(c.path, c.policy).rfind(c.error_start, 0), 0u) << c.path << ": " << failure(c.path, c.policy);
  }
}

// A typed local address may be fetched, but only the address and port it names: a redirect to
// another port of the same host, or a typed name that merely resolves to the loopback, is refused.
TEST_F(PageFetchTest, TypedLocalAddressesReachOnlyTheirOwnDestination) {
  std::atomic<int> reached{0};
  http::testing::LoopbackServer other;  // after what its handler counts, so it stops first
  other.server().Get("/secret", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("other service", "text/plain");
  });
  other.start();
  server_.server().Get("/to-other-port", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/secret"));
  });
  EXPECT_EQ(fetch("/hop").url, server_.url("/page"));  // same host and port
  const std::string refused = failure("/to-other-port");
  EXPECT_NE(refused.find("is not an address this request may reach"), std::string::npos) << refused;
  EXPECT_EQ(reached.load(), 0);

  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string by_name = "http://" + std::string(name) + ":" + std::to_string(server_.port()) + "/page";
  if (!names_local_destination(by_name) && url_host(by_name) == name) {
    try {
      check_fetch_url(by_name, false);
    } catch (const Error&) {
      // The machine's name resolves to a local address here: typed, it is still not fetched.
      EXPECT_THROW(fetch_page(by_name, FetchConfig{.local_method = LocalMethod::FetchOnly},
                              FetchPolicy{.allow_private = true}, env_, {}),
                   Error);
    }
  }
  EXPECT_TRUE(names_local_destination("http://127.0.0.1:9/"));
  EXPECT_TRUE(names_local_destination("http://app.localhost/"));
  EXPECT_FALSE(names_local_destination("http://example.com/"));
  EXPECT_EQ(url_port("http://127.0.0.1/"), 80);
  EXPECT_EQ(url_port("https://h:8443/"), 8443);
}

TEST_F(PageFetchTest, CancellationEndsAWaitingFetch) {
  runtime::CancellationToken token;
  // Cancelled once the server holds the request: the fetch is then waiting for its answer.
  on_silent_ = [token] { token.cancel(); };
  try {
    fetch("/silent", {.allow_private = true}, LocalMethod::FetchOnly, token);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "the fetch was cancelled");
  }
}

// What a renderer stands in for: one plain request through the render proxy, the answer whole.
std::string get_through(const ProxyEndpoint& proxy, const std::string& url) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(proxy.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET " + url + " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: Basic " +
                              base64_encode(proxy.username + ":" + proxy.password) + "\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// A server that stalls fails the fetch after the stall time, and no renderer waits for it again.
TEST_F(PageFetchTest, AStalledServerFailsAfterTheStallTime) {
  std::atomic<int> renders{0};
  env_.webview = [&](const RenderRequest&, const runtime::CancellationToken&) {
    ++renders;
    return std::string(kArticle);
  };
  const FetchPolicy policy{.allow_private = true, .limits = {.stall_timeout = std::chrono::milliseconds(200)}};
  try {
    fetch("/silent", policy, LocalMethod::Auto);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().starts_with("timed out fetching")) << e.message();
  }
  EXPECT_EQ(renders.load(), 0);
}

// A page a browser still shows after the plain request got an error status says that status.
TEST_F(PageFetchTest, ARenderedPageAfterAnErrorStatusSaysIt) {
  env_.webview = [](const RenderRequest&, const runtime::CancellationToken&) { return std::string(kArticle); };
  const FetchedPage page = fetch("/missing", {.allow_private = true}, LocalMethod::Auto);
  EXPECT_EQ(page.method, "webview");
  EXPECT_TRUE(page.content.starts_with("[The server answered HTTP 404 for this page;")) << page.content;
  // A page that answers well has no such note.
  EXPECT_FALSE(fetch("/page", {.allow_private = true}, LocalMethod::WebViewOnly).content.starts_with("[The server"));
}

// A page that passed the web view's memory limit is not handed to the next renderer: the fetch
// fails with that reason when the plain request read nothing (here a 404).
TEST_F(PageFetchTest, APageTooHungryForTheWebViewEndsTheChain) {
  std::atomic<int> renders{0};
  env_.webview = [&](const RenderRequest&, const runtime::CancellationToken&) -> std::string {
    ++renders;
    throw Error(std::string(kRenderMemoryFailure) + " (512 MB)");
  };
  // A browser that would render it, if it were asked.
  env_.browser = "/bin/true";
  try {
    fetch("/missing", {.allow_private = true}, LocalMethod::Auto);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), std::string(kRenderMemoryFailure) + " (512 MB)");
  }
  EXPECT_EQ(renders.load(), 1);
}

// A small compressed answer that inflates past the render proxy's cap is cut, and the render fails
// as too large, whatever the renderer made of the rest.
TEST_F(PageFetchTest, ARenderWhoseAnswerInflatesPastTheCapIsTooLarge) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(size_t{64} << 20, '\0');
  std::string bomb(deflateBound(&z, zeros.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(bomb.data());
  z.avail_out = static_cast<uInt>(bomb.size());
  deflate(&z, Z_FINISH);
  bomb.resize(z.total_out);
  deflateEnd(&z);
  server_.server().Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "text/html");
  });
  std::string received;
  env_.webview = [&](const RenderRequest& r, const runtime::CancellationToken&) {
    received = get_through(r.proxy, server_.url("/bomb"));
    return std::string(kArticle);
  };
  const FetchPolicy policy{.allow_private = true, .limits = {.max_bytes = size_t{1} << 20}};
  try {
    fetch("/bomb", policy, LocalMethod::WebViewOnly);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "page too large");
  }
  EXPECT_LT(received.size(), bomb.size());
}

TEST(UrlGuardTest, PrivateRanges) {
  for (const char* ip : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254",
                         "100.64.0.1", "0.0.0.0", "::1", "::", "fc00::1", "fe80::1", "::ffff:127.0.0.1", "224.0.0.1"}) {
    EXPECT_TRUE(is_private_address(ip)) << ip;
  }
  for (const char* ip : {"8.8.8.8", "172.32.0.1", "192.169.0.1", "2001:4860::8888", "::ffff:8.8.8.8", "example.com"}) {
    EXPECT_FALSE(is_private_address(ip)) << ip;
  }
  for (const char* url : {"http://[::1]:8080/", "http://LOCALHOST./x", "http://a.localhost/", "http://2130706433/",
                          "ftp://example.com/", "javascript:alert(1)"}) {
    EXPECT_THROW(check_fetch_url(url, false), Error) << url;
  }
}

TEST_F(PageFetchTest, WebFetchToolRefusesLocalAddressesAndReadsPages) {
  WebFetchTool tool(FetchConfig{}, env_, FetchPolicy{.allow_private = true});  // the tool drops the allowance
  try {
    tool.call(nlohmann::json{{"url", server_.url("/page")}}.dump(), {});
    ADD_FAILURE() << "no error";
  } catch (const llm::ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("Web fetch error: refusing to fetch"), std::string::npos) << e.what();
  }
  FetchEnvironment open = env_;
  open.allow_private_network = true;
  WebFetchTool opened(FetchConfig{.local_method = LocalMethod::FetchOnly}, open);
  const std::string text = opened.call(nlohmann::json{{"url", server_.url("/page")}}.dump(), {});
  EXPECT_EQ(text.rfind("# Ordinary page\n\nSource: " + server_.url("/page") + "\n\n# Ordinary page", 0), 0u) << text;
}

// Automatic mode renders a page whose text only a script produces, in the headless browser when
// one is installed (the web view tier is tested with the desktop program).
// A page a browser gets with an error status fails with the status, as a plain fetch does.
TEST_F(PageFetchTest, HeadlessBrowserSaysAnErrorStatus) {
  if (!is_chrome_available()) GTEST_SKIP() << "no Chrome or Chromium installed";
  server_.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(kArticle, "text/html");
  });
  try {
    fetch("/gone", {.allow_private = true}, LocalMethod::ChromeOnly);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "HTTP 404 for " + server_.url("/gone"));
  }
}

TEST_F(PageFetchTest, HeadlessBrowserRendersScriptedPages) {
  if (!is_chrome_available()) GTEST_SKIP() << "no Chrome or Chromium installed";
  const FetchedPage plain = fetch("/scripted");
  EXPECT_EQ(plain.content.find("Rendered by a script"), std::string::npos);
  const FetchedPage page = fetch("/scripted", {.allow_private = true}, LocalMethod::Auto);
  EXPECT_EQ(page.method, "headless");
  EXPECT_EQ(page.content, "Rendered by a script after the page loaded, text that no plain fetch can see.");
  const FetchedPage only = fetch("/scripted", {.allow_private = true}, LocalMethod::ChromeOnly);
  EXPECT_EQ(only.content, page.content);
}

// A rendered page's sub-resources face the same address rule as the page: the typed local host and
// port serve them, another local port is never reached.
TEST_F(PageFetchTest, HeadlessBrowserLoadsNoSubResourceFromOtherLocalAddresses) {
  if (!is_chrome_available()) GTEST_SKIP() << "no Chrome or Chromium installed";
  std::atomic<int> other_hits{0}, own_hits{0};
  http::testing::LoopbackServer other;  // after what its handlers count, so it stops first
  other.server().Get("/probe", [&](const httplib::Request&, httplib::Response& res) {
    ++other_hits;
    res.set_content("probe", "text/plain");
  });
  other.start();
  server_.server().Get("/own.txt", [&](const httplib::Request&, httplib::Response& res) {
    ++own_hits;
    res.set_content("own", "text/plain");
  });
  server_.server().Get("/with-probes", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><img src='" + other.url("/probe") +
                        "?img'><img src='/own.txt'>"
                        "<script src='" +
                        other.url("/probe") +
                        "?script'></script>"
                        "<iframe src='" +
                        other.url("/probe") + "?frame'></iframe>" + std::string(kArticle) + "</body></html>",
                    "text/html");
  });
  const FetchedPage page = fetch("/with-probes", {.allow_private = true}, LocalMethod::ChromeOnly);
  EXPECT_NE(page.content.find("Plain server-rendered text"), std::string::npos) << page.content;
  EXPECT_GE(own_hits.load(), 1);
  EXPECT_EQ(other_hits.load(), 0);
}

}  // namespace
}  // namespace lumadrift::agent::web
