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
