// One automatic review round trip against a loopback judge that answers at once, so what is measured
// is the program's own share: evidence and request rendering, the provider agent, the HTTP exchange
// on loopback, the stream reading and the verdict parsing. Target: under 5 ms on top of the model.

#include <benchmark/benchmark.h>

#include "agent-core/src/judgment/engine.h"
#include "app/src/llm/auto_review.h"
#include "platform/llm/testing/fake_provider.h"

namespace {

using namespace lumadrift;
namespace judgment = agent::judgment;

llm::testing::FakeReply verdict_reply() {
  auto chunk = [](nlohmann::json delta, nlohmann::json finish) {
    return llm::testing::sse({{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
  };
  return {
      200,
      "text/event-stream",
      {chunk({{"content", R"({"risk_level":"low","user_authorization":"high","outcome":"allow","rationale":"ok"})"}},
             nullptr),
       chunk(nlohmann::json::object(), "stop"), "data: [DONE]\n\n"},
      false,
      false,
      {}};
}

void BM_JudgeVerdictRoundTrip(benchmark::State& state) {
  llm::testing::FakeProvider fake;
  fake.reply(verdict_reply());
  auto judge =
      std::make_shared<app::ProviderJudge>("custom_openai", "bench-judge", "k", fake.url(""), "chat_completions");
  auto inputs = judgment::probe_inputs();
  judgment::JudgeSettings settings;
  for (auto _ : state) {
    // The evidence is computed per reviewed call, so it is part of the round trip.
    inputs.request.evidence = judgment::Evidence::collect("bash", inputs.request.arguments, {});
    auto review = judgment::review(judge, settings, inputs.posture, inputs.transcript, inputs.request, {});
    if (review.outcome.kind != judgment::ReviewOutcome::Kind::Allowed) state.SkipWithError("no verdict");
    benchmark::DoNotOptimize(review);
  }
}
BENCHMARK(BM_JudgeVerdictRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
