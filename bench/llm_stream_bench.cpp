// What the streamed completion path adds on top of reading the bytes: a loopback peer streams
// 10,000 Chat Completions chunks; each iteration reads the same answer once as bare bytes and once
// through the wire client into stream items. Argument 0: the peer writes each chunk on its own (as a
// provider does); argument 1: the peer writes the whole answer at once, so that the transfer costs
// little and the work of the item path shows.

#include <chrono>

#include <benchmark/benchmark.h>

#include "platform/http/client.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/llm/wire/chat_completions.h"

namespace {

using namespace lumadrift;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 10'000;

std::vector<std::string> answer_pieces() {
  std::vector<std::string> pieces;
  pieces.reserve(kChunks + 1);
  for (int i = 0; i < kChunks; ++i) {
    nlohmann::json chunk = {{"id", "chatcmpl-bench"},
                            {"object", "chat.completion.chunk"},
                            {"model", "bench"},
                            {"choices",
                             {{{"index", 0}, {"delta", {{"content", "token "}}}, {"finish_reason", nullptr}}}}};
    pieces.push_back(llm::testing::sse(chunk));
  }
  pieces.push_back("data: [DONE]\n\n");
  return pieces;
}

void BM_ChatCompletionsStream(benchmark::State& state) {
  llm::testing::FakeProvider fake;
  std::vector<std::string> pieces = answer_pieces();
  if (state.range(0) == 1) {
    std::string whole;
    for (const auto& piece : pieces) whole += piece;
    pieces = {whole.substr(0, whole.size() / 2), whole.substr(whole.size() / 2)};
  }
  fake.reply({200, "text/event-stream", pieces, false, false, {}});
  http::Client client;
  llm::wire::ChatCompletionsModel model({client, fake.url("/v1"), "k", "bench"});
  llm::CompletionRequest request;
  request.history.push_back(llm::user_text("go"));

  double bare_total = 0, items_total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    http::Request bare{"POST", model.endpoint(), {{"Content-Type", "application/json"}}, "{}"};
    auto response = client.stream(bare);
    size_t bytes = 0;
    while (auto chunk = response.next_chunk()) bytes += chunk->size();
    auto t1 = Clock::now();
    auto stream = model.stream(request, {});
    size_t texts = 0;
    while (auto item = stream.next()) texts += std::holds_alternative<llm::TextDelta>(*item) ? 1 : 0;
    auto t2 = Clock::now();
    if (texts != kChunks) state.SkipWithError("lost chunks");
    benchmark::DoNotOptimize(bytes);
    bare_total += std::chrono::duration<double>(t1 - t0).count();
    items_total += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  double n = static_cast<double>(state.iterations());
  state.counters["bare_read_ms"] = bare_total / n * 1e3;
  state.counters["items_ms"] = items_total / n * 1e3;
  state.counters["overhead_us_per_chunk"] = (items_total - bare_total) / n / kChunks * 1e6;
  state.counters["ratio_to_bare_read"] = items_total / bare_total;
}
BENCHMARK(BM_ChatCompletionsStream)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
