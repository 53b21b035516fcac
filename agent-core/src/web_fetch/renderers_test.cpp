#include "agent-core/src/web_fetch/renderers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent-core/src/web_fetch/page_fetch.h"
#include "agent-core/src/web_fetch/process_tree_memory.h"
#include "platform/base/testing/errors.h"
#include "platform/http/testing/loopback_server.h"

namespace lumadrift::agent::web {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fake external fetcher on PATH: it records its arguments and what it was told about private
// hosts, prints a page naming its arguments, and exits with FAKE_EXIT.
class ObscuraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "obscura-test-XXXXXX").string();
    dir_ = fs::path(::mkdtemp(tmpl.data()));
    fs::create_directories(dir_ / "bin");
    write_fetcher(dir_ / "bin" / "obscura", "path");
    path_.emplace("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_fetcher(const fs::path& at, const std::string& label) {
    std::ofstream(at) << "#!/bin/bash\n"
                      << "log=" << (dir_ / "calls").string() << "\n"
                      << "{ printf '%s\\n' \"" << label << "\" \"$#\" \"$@\"; "
                      << "echo \"private=${OBSCURA_ALLOW_PRIVATE_NETWORK-unset}\"; } >> \"$log\"\n"
                      << "echo \"<html><head><title>Fetched</title></head><body><article><p>Rendered by the "
                         "external fetcher for $1, a paragraph long enough to be read as the page.</p>"
                         "</article></body></html>\"\n"
                      << "exit ${FAKE_EXIT:-0}\n";
    fs::permissions(at, fs::perms::owner_all);
  }

  std::string calls() {
    std::stringstream s;
    s << std::ifstream(dir_ / "calls").rdbuf();
    fs::remove(dir_ / "calls");
    return s.str();
  }

  FetchedPage fetch(const std::string& url, FetchPolicy policy) {
    return fetch_page(url, FetchConfig{.local_method = LocalMethod::ObscuraOnly}, policy, env_, {});
  }

  fs::path dir_;
  std::optional<ScopedEnv> path_;
  FetchEnvironment env_ = default_fetch_environment();
};

TEST_F(ObscuraTest, FoundThroughTheVariableThenOnThePath) {
  ScopedEnv unset("LUMADRIFT_OBSCURA_PATH", std::nullopt);
  EXPECT_EQ(resolve_binary(), dir_ / "bin" / "obscura");
  EXPECT_TRUE(is_obscura_available());

  write_fetcher(dir_ / "chosen", "chosen");
  ScopedEnv chosen("LUMADRIFT_OBSCURA_PATH", (dir_ / "chosen").string());
  EXPECT_EQ(resolve_binary(), dir_ / "chosen");
  fetch("http://93.184.216.34/a", {});
  EXPECT_EQ(calls().substr(0, 7), "chosen\n");

  // A named file that is missing or cannot run is passed over.
  ScopedEnv missing("LUMADRIFT_OBSCURA_PATH", (dir_ / "nothing").string());
  EXPECT_EQ(resolve_binary(), dir_ / "bin" / "obscura");
  ScopedEnv no_path("PATH", "/nonexistent");
  EXPECT_FALSE(is_obscura_available());
  EXPECT_EQ(error_of([&] { fetch("http://93.184.216.34/a", {}); }), "the external fetcher is not installed");
}

TEST_F(ObscuraTest, RunWithTheAddressAloneAndToldAboutPrivateHostsOnlyWhenAllowed) {
  // An allowance inherited from the program's own environment never reaches the fetcher.
  ScopedEnv inherited("OBSCURA_ALLOW_PRIVATE_NETWORK", "1");
  const FetchedPage page = fetch("http://93.184.216.34/page?q=1&x=2", {});
  EXPECT_EQ(page.method, "obscura");
  EXPECT_NE(page.content.find("external fetcher for http://93.184.216.34/page?q=1&x=2"), std::string::npos)
      << page.content;
  EXPECT_EQ(calls(), "path\n1\nhttp://93.184.216.34/page?q=1&x=2\nprivate=unset\n");

  fetch("http://127.0.0.1:9/typed", {.allow_private = true});
  EXPECT_EQ(calls(), "path\n1\nhttp://127.0.0.1:9/typed\nprivate=1\n");

  // A local address the user did not type is refused before any program runs.
  EXPECT_NE(error_of([&] { fetch("http://127.0.0.1:9/model", {}); }).find("refusing"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "calls"));
}

TEST_F(ObscuraTest, AFetcherThatFailsIsNoPageEvenWithOutput) {
  ScopedEnv exit_code("FAKE_EXIT", "3");
  EXPECT_EQ(error_of([&] { fetch("http://93.184.216.34/a", {}); }), "the external fetcher failed with exit status 3");
}

// A child and its own child, each holding 64 MB it wrote: the tree's figure counts both, and the
// program file they share not at all.
TEST(ProcessTreeMemory, CountsWhatEveryDescendantHoldsOnce) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // leaving the group does not leave the tree
    constexpr size_t kHeld = 64 << 20;
    if (::fork() < 0) ::_exit(1);
    char* volatile held = static_cast<char*>(std::malloc(kHeld));
    for (size_t at = 0; at < kHeld; at += 4096) held[at] = 1;
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::vector<pid_t> tree = process_tree(child);
  EXPECT_EQ(tree.size(), 2u);
  const uint64_t held = process_tree_memory(child);
  EXPECT_GE(held, uint64_t{128} << 20);
  EXPECT_LT(held, uint64_t{256} << 20);
  for (const pid_t pid : tree) ::kill(pid, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A page whose frames, each from a site of its own (so each in a renderer of its own), hold 400 MB:
// the browser's tree passes 512 MB, and the render ends with the memory text while the page's load
// is still held open. A plain page renders as before.
TEST(HeadlessBrowser, APageThatHoldsTooMuchMemoryEndsWithTheText) {
  const auto browser = find_chrome();
  if (!browser) GTEST_SKIP() << "no Chrome or Chromium installed";
  http::testing::LoopbackServer server;
  const std::string hog =
      "<script>var held = []; try { for (let i = 0; i < 25; i++) held.push(new Uint8Array(16 << 20).fill(i + 1)); "
      "} catch (e) {}</script>";
  server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(fmt::format("<html><body>{}<iframe src=\"http://localhost:{}/frame\"></iframe>"
                                "<img src=\"/held.png\"></body></html>",
                                hog, server.port()),
                    "text/html");
  });
  server.server().Get("/frame", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>" + hog + "</body></html>", "text/html");
  });
  server.server().Get("/held.png", [&](const httplib::Request&, httplib::Response& res) {
    server.stopping().wait_for(std::chrono::seconds(30));
    res.status = 404;
  });
  server.server().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><p>An ordinary page.</p></body></html>", "text/html");
  });
  server.start();
  EXPECT_EQ(error_of([&] { chrome_render(*browser, server.url("/"), std::chrono::seconds(60), size_t{10} << 20, {}); }),
            std::string(kRenderMemoryFailure) + " (512 MB)");
  const std::string html =
      chrome_render(*browser, server.url("/plain"), std::chrono::seconds(60), size_t{10} << 20, {});
  EXPECT_NE(html.find("An ordinary page."), std::string::npos) << html;
  server.stop();
}

}  // namespace
}  // namespace lumadrift::agent::web
