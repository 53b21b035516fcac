// One automatic review round trip against a loopback judge that answers at once, so what is measured
// is the program's own share: evidence and request rendering, the provider agent, the HTTP exchange
// on loopback, the stream reading and the verdict parsing. Target: under 5 ms on top of the model.
//
// And what the judge adds before a turn's own request goes out: the turn's judge preparation while
// the judge's capability check has not answered (its server never answers) beside the same
// preparation for a judge already known. Target: the pending judge costs no more than the known one
// (both well under a millisecond), so the first token never waits for the check.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "agent-core/src/judgment/engine.h"
#include "app/src/agent/tool_registration.h"
#include "app/src/permission/auto_review.h"
#include "app/src/permission/judge_turn.h"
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
  app::declare_registrable_tool_facts();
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

struct BenchDb {
  BenchDb() : dir(std::filesystem::temp_directory_path() / ("judge-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
    db.emplace(app::Database::open((dir / "data.db").string()));
  }
  ~BenchDb() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::optional<app::Database> db;
};

void prepare_turns(benchmark::State& state, const std::string& base_url, const std::string& model, bool known) {
  BenchDb store;
  app::JudgeTurnInput in{app::ProviderJudge("custom_openai", model, "k", base_url, "chat_completions"),
                         "bench-conversation",
                         "m1",
                         "tidy the workspace",
                         {},
                         {}};
  if (known) app::auto_review::eligibility_for(std::make_shared<app::ProviderJudge>(in.own), {});
  for (auto _ : state) {
    auto turn = app::prepare_judge_turn(*store.db, in);
    if (turn.judged != known) state.SkipWithError("unexpected judge state");
    benchmark::DoNotOptimize(turn);
  }
}

void BM_TurnJudgeWhileTheCheckIsPending(benchmark::State& state) {
  llm::testing::FakeProvider silent;
  silent.reply({200, "text/event-stream", {": waiting\n\n"}, false, true, {}});
  prepare_turns(state, silent.url(""), "bench-silent-judge-" + std::to_string(::getpid()), false);
}
BENCHMARK(BM_TurnJudgeWhileTheCheckIsPending)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TurnJudgeWithAKnownJudge(benchmark::State& state) {
  llm::testing::FakeProvider fake;
  fake.reply(verdict_reply());
  prepare_turns(state, fake.url(""), "bench-known-judge-" + std::to_string(::getpid()), true);
}
BENCHMARK(BM_TurnJudgeWithAKnownJudge)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
