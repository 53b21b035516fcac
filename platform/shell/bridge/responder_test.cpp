#include "platform/shell/bridge/responder.h"

#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumadrift::shell {
namespace {

// Runs the default main context until `done` or a generous bound of iterations.
template <typename F>
void pump_until(F done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(100);
  }
}

TEST(ResponderTest, AnswersOnceFromAnyThreadOnTheMainLoop) {
  std::vector<std::string> answers;
  {
    Responder r([&](std::string envelope) { answers.push_back(std::move(envelope)); });
    std::thread([r] {
      r.resolve(nlohmann::json{{"n", 1}});
      r.reject("too late");
    }).join();
    EXPECT_TRUE(r.answered());
    EXPECT_TRUE(answers.empty());  // nothing runs until the main loop does
  }
  pump_until([&] { return !answers.empty(); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(answers[0]), (nlohmann::json{{"ok", true}, {"value", {{"n", 1}}}}));
}

TEST(ResponderTest, ADroppedCallIsRejectedSoThePageNeverWaitsForever) {
  std::vector<std::string> answers;
  {
    Responder r([&](std::string envelope) { answers.push_back(std::move(envelope)); });
  }
  pump_until([&] { return !answers.empty(); });
  ASSERT_EQ(answers.size(), 1u);
  auto e = nlohmann::json::parse(answers[0]);
  EXPECT_EQ(e["ok"], false);
  EXPECT_TRUE(e["error"].is_string());
}

TEST(ResponderTest, ABurstFromManyThreadsArrivesWholeAndInEachThreadsOrder) {
  std::vector<std::pair<int, int>> answers;  // (thread, call)
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&answers, t] {
      for (int i = 0; i < 250; ++i)
        Responder([&answers, t, i](std::string) { answers.emplace_back(t, i); }).resolve(nullptr);
    });
  for (auto& th : threads) th.join();
  // An answer given while the others are being handed over (a page answer that starts another call)
  // arrives too, in a later turn.
  std::string late;
  Responder([&](std::string) {
    Responder([&](std::string envelope) { late = std::move(envelope); }).resolve("late");
  }).resolve(nullptr);
  pump_until([&] { return !late.empty(); });
  ASSERT_EQ(answers.size(), 1000u);
  std::vector<int> next(4, 0);
  for (auto [t, i] : answers) EXPECT_EQ(i, next[t]++);
  EXPECT_EQ(late, R"({"ok":true,"value":"late"})");
}

TEST(ResponderTest, AWrittenAnswerIsClosedInPlace) {
  std::string answer;
  Responder r([&](std::string envelope) { answer = std::move(envelope); });
  r.resolve_written(std::string(Responder::resolved_head()) + R"([{"a":1}])");
  r.resolve(1);  // answered already
  pump_until([&] { return !answer.empty(); });
  EXPECT_EQ(nlohmann::json::parse(answer), (nlohmann::json{{"ok", true}, {"value", {{{"a", 1}}}}}));
}

TEST(ResponderTest, StructuredErrorsTravelUnchanged) {
  std::string answer;
  Responder r([&](std::string envelope) { answer = std::move(envelope); });
  r.reject(nlohmann::json{{"code", "wrongPassphrase"}, {"message", "no"}});
  pump_until([&] { return !answer.empty(); });
  EXPECT_EQ(nlohmann::json::parse(answer),
            (nlohmann::json{{"ok", false}, {"error", {{"code", "wrongPassphrase"}, {"message", "no"}}}}));
}

}  // namespace
}  // namespace lumadrift::shell
