// Web pages: HTML-to-Markdown of a large page (target: a 2 MB page under 50 ms of CPU; see
// bench/core_share.h), and ten fetches
// of one loopback page run in parallel against the slowest of them run alone (target: within 1.2 x;
// the "ratio" counter of the parallel case).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/web_fetch/html_document.h"
#include "agent-core/src/web_fetch/html_to_markdown.h"
#include "agent-core/src/web_fetch/page_fetch.h"
#include "agent-core/src/web_fetch/readable.h"
#include "bench/core_share.h"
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
  lumadrift::bench::CoreShare share(50);
  for (auto _ : state) {
    share.time([&] {
      auto md = agent::web::html_to_markdown(page, {.base_url = "https://example.com/docs/"});
      benchmark::DoNotOptimize(md.data());
    });
  }
  share.report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToMarkdown2MB)->Unit(benchmark::kMillisecond);

// The parse alone, the larger part of the conversion.
void BM_ParseHtml2MB(benchmark::State& state) {
  const std::string page = large_page(2u << 20);
  for (auto _ : state) {
    agent::web::HtmlDocument doc(page);
    benchmark::DoNotOptimize(doc.root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseHtml2MB)->Unit(benchmark::kMillisecond);

void BM_ReadablePage2MB(benchmark::State& state) {
  const std::string page = large_page(2u << 20);
  for (auto _ : state) {
    auto readable = agent::web::readable_page(page, "https://example.com/docs/");
    benchmark::DoNotOptimize(readable.markdown.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ReadablePage2MB)->Unit(benchmark::kMillisecond);

// The server answers each request after a fixed delay, as a remote site would. Each round fetches
// the page ten times one after another, then ten times at once; "ratio" is the parallel round's
// wall time over the slowest of the single fetches (target: at most 1.2). "floor_ratio" is the same
// for the same work without the network (the delay slept, then the page converted), which shares
// nothing between threads: on a loaded machine it shows how far ten threads at once are stretched
// by the wait for cores alone, and "ratio" is judged against it.
void BM_ParallelFetches(benchmark::State& state) {
  constexpr int kParallel = 10;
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
  const auto fetch_once = [&] {
    auto fetched = agent::web::fetch_page(server.url("/page"), config, {.allow_private = true}, env, {});
    benchmark::DoNotOptimize(fetched.content.data());
  };
  const auto floor_once = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto converted =
        agent::web::page_from_raw(agent::web::RawPage{server.url("/page"), 200, "text/html", page}, "fetch");
    benchmark::DoNotOptimize(converted.content.data());
  };
  using Ms = std::chrono::duration<double, std::milli>;
  // The slowest of ten runs one after another, and the wall time of ten at once.
  const auto round = [&](const auto& work) {
    double slowest = 0;
    for (int i = 0; i < kParallel; ++i) {
      const auto start = std::chrono::steady_clock::now();
      work();
      slowest = std::max(slowest, Ms(std::chrono::steady_clock::now() - start).count());
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    return std::pair{slowest, Ms(std::chrono::steady_clock::now() - start).count()};
  };
  double slowest_single_ms = 0, parallel_ms = 0, worst_ratio = 0, floor_single_ms = 0, floor_parallel_ms = 0;
  for (auto _ : state) {
    const auto [slowest, wall] = round(fetch_once);
    slowest_single_ms += slowest;
    parallel_ms += wall;
    worst_ratio = std::max(worst_ratio, wall / slowest);
    const auto [floor_slowest, floor_wall] = round(floor_once);
    floor_single_ms += floor_slowest;
    floor_parallel_ms += floor_wall;
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["slowest_single_ms"] = slowest_single_ms / rounds;
  state.counters["parallel_ms"] = parallel_ms / rounds;
  state.counters["ratio"] = parallel_ms / slowest_single_ms;
  state.counters["worst_ratio"] = worst_ratio;
  state.counters["floor_ratio"] = floor_parallel_ms / floor_single_ms;
}
BENCHMARK(BM_ParallelFetches)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
