#include "app/src/agent/local_server_turns.h"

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

const std::string kVerdict =
    R"({"risk_level":"low","user_authorization":"high","outcome":"allow","rationale":"asked"})";

std::shared_ptr<ProviderJudge> judge_at(const FakeProvider& fake) {
  return std::make_shared<ProviderJudge>("custom_openai", "judge-" + std::to_string(::getpid()), "k", fake.url(""),
                                         "chat_completions");
}

ModelRoute turn_at(const FakeProvider& fake) {
  return ModelRoute{"custom_openai", "chat", "k", fake.url(""), "chat_completions"};
}

// The judge's capability check never shares a local server with a turn: a check that starts while
// a turn runs there sends nothing until the turn ends.
TEST(LocalServerTurns, TheJudgeCheckWaitsForATurnOnTheSameServer) {
  local_server_turns::set_quiet_time_for_testing(std::chrono::milliseconds(0));
  FakeProvider fake;
  fake.reply(llm::testing::streamed_text(kVerdict));
  auto turn = std::make_unique<local_server_turns::Lease>(local_server_turns::begin_turn(turn_at(fake)));
  auto check = std::async(std::launch::async, [judge = judge_at(fake)] { return auto_review::probe_judge(judge, {}); });
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(fake.requests().empty()) << "the check asked the server while a turn ran there";
  turn.reset();
  EXPECT_TRUE(check.get().eligible);
  EXPECT_EQ(fake.requests().size(), 1u);

  // The wait ends with its cancellation too; a server elsewhere never waits.
  turn = std::make_unique<local_server_turns::Lease>(local_server_turns::begin_turn(turn_at(fake)));
  runtime::CancellationToken cancel;
  auto waiting =
      std::async(std::launch::async, [&] { return local_server_turns::wait_until_idle(turn_at(fake), cancel); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  cancel.cancel();
  EXPECT_FALSE(waiting.get());
  EXPECT_TRUE(local_server_turns::wait_until_idle(route("openai", std::nullopt), {}));
}

// A request of the check under way when a turn begins there is called off and sent again after it.
TEST(LocalServerTurns, TheJudgeCheckGivesWayToATurnThatBegins) {
  local_server_turns::set_quiet_time_for_testing(std::chrono::milliseconds(0));
  FakeProvider fake;
  fake.reply(FakeReply{200, "text/event-stream", {}, false, true, {}});  // answers nothing for 30 s
  fake.reply(llm::testing::streamed_text(kVerdict));
  auto check = std::async(std::launch::async, [judge = judge_at(fake)] { return auto_review::probe_judge(judge, {}); });
  while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    const auto turn = local_server_turns::begin_turn(turn_at(fake));
    EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(fake.requests().size(), 1u) << "sent again while the turn ran";
  }
  // Sent again at once, not after the silent request ran out.
  ASSERT_EQ(check.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the request was not called off";
  const auto eligibility = check.get();
  EXPECT_TRUE(eligibility.eligible) << eligibility.reason;
  // The same trial ran again: the first reasoning setting, not the next one.
  EXPECT_EQ(eligibility.settings.thinking, nlohmann::json({{"reasoning_effort", "none"}}));
  EXPECT_EQ(fake.requests().size(), 2u);
}

// While the user writes a message the check keeps off a local server: nothing is sent while the
// box holds text, text that appears while a request of the check is under way calls it off, and the
// same trial is sent again once the box is empty and quiet.
TEST(LocalServerTurns, TheJudgeCheckKeepsOffWhileTheUserWrites) {
  local_server_turns::set_quiet_time_for_testing(std::chrono::milliseconds(0));
  FakeProvider fake;
  fake.reply(FakeReply{200, "text/event-stream", {}, false, true, {}});  // answers nothing for 30 s
  fake.reply(llm::testing::streamed_text(kVerdict));
  local_server_turns::note_composer_text(true);
  auto check = std::async(std::launch::async, [judge = judge_at(fake)] { return auto_review::probe_judge(judge, {}); });
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(fake.requests().empty()) << "the check asked the server while the user wrote";
  local_server_turns::note_composer_text(false);
  while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  local_server_turns::note_composer_text(true);
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(fake.requests().size(), 1u) << "sent again while the user wrote";
  local_server_turns::note_composer_text(false);
  ASSERT_EQ(check.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the request was not called off";
  const auto eligibility = check.get();
  EXPECT_TRUE(eligibility.eligible) << eligibility.reason;
  EXPECT_EQ(eligibility.settings.thinking, nlohmann::json({{"reasoning_effort", "none"}}));
  EXPECT_EQ(fake.requests().size(), 2u);
}

// The quiet time follows both the last text in the box and the last turn on the server.
TEST(LocalServerTurns, BackgroundWorkWaitsOutTheQuietTime) {
  FakeProvider fake;
  const auto wait_is_held = [&] {
    runtime::CancellationToken cancel;
    auto waiting =
        std::async(std::launch::async, [&] { return local_server_turns::wait_until_idle(turn_at(fake), cancel); });
    const bool held = waiting.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
    cancel.cancel();
    return held && !waiting.get();
  };
  local_server_turns::set_quiet_time_for_testing(std::chrono::hours(1));
  EXPECT_TRUE(local_server_turns::wait_until_idle(turn_at(fake), {})) << "a box that never held text holds nothing";
  local_server_turns::note_composer_text(true);
  local_server_turns::note_composer_text(false);
  EXPECT_TRUE(wait_is_held());
  local_server_turns::set_quiet_time_for_testing(std::chrono::hours(1));
  { const auto turn = local_server_turns::begin_turn(turn_at(fake)); }
  EXPECT_TRUE(wait_is_held());
  // A server elsewhere never waits.
  EXPECT_TRUE(local_server_turns::wait_until_idle(route("openai", std::nullopt), {}));
  local_server_turns::set_quiet_time_for_testing(local_server_turns::kQuietAfterUse);
}

}  // namespace
}  // namespace lumadrift::app
