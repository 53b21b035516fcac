#include "app/src/llm/local_server_turns.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/permission/auto_review.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;

ModelRoute route(std::string provider, std::optional<std::string> base_url) {
  return ModelRoute{std::move(provider), "m", std::nullopt, std::move(base_url), std::nullopt};
}

TEST(LocalServerTurns, OnlyServersOfThisMachineOrNetworkCount) {
  const std::pair<ModelRoute, std::optional<std::string>> cases[] = {
      {route("custom_openai", "http://LocalHost:8080/v1"), "http://localhost:8080"},
      {route("custom_openai", "http://127.0.0.1:1234/v1/"), "http://127.0.0.1:1234"},
      {route("custom_openai", "http://192.168.1.20/v1"), "http://192.168.1.20:80"},
      {route("ollama", std::nullopt), "http://127.0.0.1:11434"},  // the provider's default address
      {route("custom_openai", "https://api.example.com/v1"), std::nullopt},
      {route("openai", std::nullopt), std::nullopt},
  };
  for (const auto& [r, want] : cases)
    EXPECT_EQ(local_server_turns::server_of(r), want) << r.provider_type << " " << r.base_url.value_or("-");
}

// The judge's capability check never shares a local server with a turn: it waits while one runs
// there, and a request of it under way when a turn begins is called off and sent again after it.
TEST(LocalServerTurns, TheJudgeCheckGivesWayToTurnsOnTheSameServer) {
  FakeProvider fake;
  fake.reply(FakeReply{200, "text/event-stream", {}, false, true, {}});  // answers nothing until stopped
  fake.reply(llm::testing::streamed_text(
      R"({"risk_level":"low","user_authorization":"high","outcome":"allow","rationale":"asked"})"));
  const auto judge = std::make_shared<ProviderJudge>("custom_openai", "judge-" + std::to_string(::getpid()), "k",
                                                     fake.url(""), "chat_completions");
  const ModelRoute turn_route{"custom_openai", "chat", "k", fake.url(""), "chat_completions"};

  auto check = std::async(std::launch::async, [&] { return auto_review::probe_judge(judge, {}); });
  while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  {
    const auto turn = local_server_turns::begin_turn(turn_route);
    // Called off, and not sent again while the turn runs.
    EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  const auto eligibility = check.get();
  EXPECT_TRUE(eligibility.eligible) << eligibility.reason;
  // The same trial ran again: the first reasoning setting, not the next one.
  EXPECT_EQ(eligibility.settings.thinking, nlohmann::json({{"reasoning_effort", "none"}}));
  EXPECT_EQ(fake.requests().size(), 2u);

  // A check that starts while a turn runs sends nothing until the turn ends.
  const auto turn = std::make_unique<local_server_turns::Lease>(local_server_turns::begin_turn(turn_route));
  runtime::CancellationToken cancel;
  auto waiting = std::async(std::launch::async, [&] { return local_server_turns::wait_until_idle(turn_route, cancel); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  cancel.cancel();
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(local_server_turns::wait_until_idle(route("openai", std::nullopt), {})) << "a remote server never waits";
}

}  // namespace
}  // namespace lumadrift::app
