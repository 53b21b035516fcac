// Web pages: HTML-to-Markdown of a large page (target: a 2 MB page under 50 ms), and ten fetches
// of one loopback page run in parallel against a single one (target: within 1.2 x the single one;
// the "ratio" counter of the parallel case).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/web_fetch/html_to_markdown.h"
#include "agent-core/src/web_fetch/page_fetch.h"
#include "agent-core/src/web_fetch/readable.h"
#include "platform/http/testing/loopback_server.h"

namespace {

using namespace lumadrift;

// A documentation-style page: navigation, sections of paragraphs with links and inline code, code
// blocks, nested lists and tables, a footer.
std::string large_page(size_t target_bytes) {
  std::string out =
      "<!doctype html><html><head><title>Reference</title><script>var x = 1;</script></head><body>"
      "<nav><ul><li><a href='/'>Home</a></li><li><a href='/docs'>Docs</a></li></ul></nav><main>";
  for (int i = 0; out.size() < target_bytes; ++i) {
    out += fmt::format(
        "<section id='s{0}'><h2>Section {0}</h2><p>The <code>option_{0}</code> setting controls how the "
        "parser treats <a href='/ref/{0}'>input number {0}</a>, and whether <em>blank</em> lines are "
        "<strong>kept</strong> or dropped, which matters for large files.</p>"
        "<pre><code class='language-cpp'>int value_{0} = parse(&amp;input, {0});\nif (value_{0} &lt; 0) "
        "return;</code></pre><ul><li>first {0}<ul><li>nested {0}</li><li>also nested</li></ul></li>"
        "<li>second</li></ul><table><tr><th>Key</th><th>Value</th></tr><tr><td>k{0}</td><td>{0}</td></tr>"
        "</table></section>",
        i);
  }
  out += "</main><footer>Copyright</footer></body></html>";
  return out;
}

void BM_HtmlToMarkdown2MB(benchmark::State& state) {
  const std::string page = large_page(2u << 20);
  for (auto _ : state) {
    auto md = agent::web::html_to_markdown(page, {.base_url = "https://example.com/docs/"});
    benchmark::DoNotOptimize(md.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToMarkdown2MB)->Unit(benchmark::kMillisecond);

void BM_ReadablePage2MB(benchmark::State& state) {
  const std::string page = large_page(2u << 20);
  for (auto _ : state) {
    auto readable = agent::web::readable_page(page, "https://example.com/docs/");
    benchmark::DoNotOptimize(readable.markdown.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ReadablePage2MB)->Unit(benchmark::kMillisecond);

// The server answers each request after a fixed delay, as a remote site would.
void BM_ParallelFetches(benchmark::State& state) {
  const int parallel = static_cast<int>(state.range(0));
  static const std::string page = large_page(200u << 10);
  http::testing::LoopbackServer server;
  server.server().new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.set_content(page, "text/html");
  });
  server.start();
  agent::web::FetchEnvironment env = agent::web::default_fetch_environment();
  env.browser.reset();
  const agent::web::FetchConfig config{.local_method = agent::web::LocalMethod::FetchOnly};
  double total_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i) {
      threads.emplace_back([&] {
        auto fetched = agent::web::fetch_page(server.url("/page"), config, {.allow_private = true}, env, {});
        benchmark::DoNotOptimize(fetched.content.data());
      });
    }
    for (auto& t : threads) t.join();
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms_per_round"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParallelFetches)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
