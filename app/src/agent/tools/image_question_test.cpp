// Questions about images against loopback providers: what the vision model receives, and how each
// way of failing comes back to the read tool.
#include "app/src/agent/tools/image_question.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base/encoding.h"
#include "platform/llm/testing/fake_provider.h"

namespace lumadrift::app {
namespace {

using llm::testing::FakeProvider;
using llm::testing::FakeReply;
using nlohmann::json;

// The model name "vision-1" and the key "vk" are what the first test looks for in the request. The
// provider type can be replaced to provoke an unknown provider.
chat::AuxModel model_at(const FakeProvider& peer, std::string provider_type = "custom_openai") {
  return chat::AuxModel{std::move(provider_type), "vision-1", "vk", peer.url(""), "chat_completions"};
}

// The 8-byte PNG signature followed by plain text. It is no decodable image, which is enough here
// because the bytes are encoded and sent, not drawn.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

TEST(VisionQuestionResponder, SendsTheFixedPromptAndTheQuestionWithTheImage) {
  FakeProvider vision;
  vision.reply(llm::testing::streamed_text("Ein roter Kreis auf weißem Grund."));
  const VisionQuestionResponder responder(model_at(vision));
  const auto answer = responder.answer(kPng, "image/png", "Was ist auf dem Bild?");
  // ASSERT, not EXPECT: the next line dereferences the optional, so the test has to stop here if
  // it is empty.
  ASSERT_TRUE(answer.text) << answer.error;
  EXPECT_EQ(*answer.text, "Ein roter Kreis auf weißem Grund.");

  // Also shows that one question makes one request.
  ASSERT_EQ(vision.requests().size(), 1u);
  const json body = vision.last().json();
  EXPECT_EQ(body["model"], "vision-1");
  EXPECT_EQ(vision.last().header("Authorization"), "Bearer vk");
  const json& messages = body["messages"];
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"], std::string(kImageQuestionSystemPrompt));
  EXPECT_EQ(messages[1]["role"], "user");
  // Searching the dumped message finds the question and the image without fixing how the content
  // parts are nested.
  const std::string user = messages[1].dump();
  EXPECT_NE(user.find("Was ist auf dem Bild?"), std::string::npos) << user;
  EXPECT_NE(user.find("data:image/png;base64," + base64_encode(kPng)), std::string::npos) << user;
}

TEST(VisionQuestionResponder, FailuresComeBackAsTheCallsTopLevelText) {
  FakeProvider rejecting;
  rejecting.reply(FakeReply::json(404, {{"error", {{"message", "The model vision-1 does not exist"}}}}));
  FakeProvider stalled;
  stalled.reply({200, "text/event-stream", {}, false, true, {}});
  runtime::CancellationToken stopped;
  // Cancelled before any call starts, so this case needs neither a second thread nor timing.
  stopped.cancel();
  // Has no scripted reply: both cases that use it expect an error other than one sent by a
  // provider.
  FakeProvider idle;

  const struct {
    const char* name;
    VisionQuestionResponder responder;
    // A fragment that has to occur in the error, so surrounding text may vary.
    std::string error_part;
  } cases[] = {
      {"provider rejects the model", VisionQuestionResponder(model_at(rejecting)), "The model vision-1 does not exist"},
      {"provider type unknown", VisionQuestionResponder(model_at(idle, "nope")), "Unknown provider: nope"},
      {"turn stopped", VisionQuestionResponder(model_at(idle), CallLimits{stopped, kOneShotTimeLimit}),
       "Model call was cancelled"},
      {"provider stalls", VisionQuestionResponder(model_at(stalled), CallLimits{{}, std::chrono::seconds(1)}),
       "Model call timed out after 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = c.responder.answer(kPng, "image/png", "what is this?");
    EXPECT_FALSE(answer.text);
    EXPECT_NE(answer.error.find(c.error_part), std::string::npos) << answer.error;
    // The responder passes on what() alone, so the list of nested causes must not show up.
    EXPECT_EQ(answer.error.find("Caused by"), std::string::npos) << answer.error;
  }
}

}  // namespace
}  // namespace lumadrift::app
