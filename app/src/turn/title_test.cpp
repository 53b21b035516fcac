/*
 * Runs the automatic and the manual title paths against the fixture's database, with a scripted
 * function in place of the model call. The fake records what it was asked and the emitter collects
 * events, so a test tells a deferred title from a failed or a finished one by the calls, the
 * stored title, the log and the events together. Two tests pass their own callback instead, to
 * make something happen while the model is still answering.
 */
#include "app/src/turn/title.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/src/db/conversations.h"
#include "app/src/db/participants.h"
#include "app/src/turn/testing/turn_fixture.h"
#include "app/src/turn/title_text.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app::chat {
namespace {

using test_support::error_of;

// A title model that answers from a script and records what it was asked.
struct FakeTitleModel {
  std::string reply = "Postgres API connection";
  // When set, the call throws this text instead of returning `reply`. The request is recorded
  // first, so failed attempts count in `asked` too.
  std::optional<std::string> error;
  std::vector<std::pair<AuxModel, std::string>> asked;

  // The function holds a pointer to this object: it sees later changes to `reply` and `error`, and
  // must not outlive the fake.
  OneShotTextCall call() {
    return [this](const AuxModel& model, const std::string& system, const std::string& user,
                  const runtime::CancellationToken&) {
      EXPECT_EQ(system, kTitleSystemPrompt);
      asked.emplace_back(model, user);
      if (error) throw Error(*error);
      return reply;
    };
  }
};

class TitleTest : public testing::TurnFixture {
 protected:
  // With no tiny model configured the title call falls back to this one, which the first test
  // checks through `as_aux()`.
  ConversationModel turn_model{{"openai", "gpt-4o", "sk", std::nullopt, std::nullopt}, VisionSupport::Unknown};
  std::vector<nlohmann::json> events;
  // Name and payload go into one JSON object, so that a single comparison covers both.
  EventEmitter emit = [this](std::string_view name, const nlohmann::json& payload) {
    events.push_back({{"event", std::string(name)}, {"payload", payload}});
  };
  FakeTitleModel fake;
  runtime::CancellationToken cancel;

  // The lookup result is dereferenced unchecked, so `id` must name an existing conversation.
  std::string title_of(const std::string& id) { return db::get_conversation(db, id)->title; }
  void auto_title(const std::string& id, std::string text) {
    auto_generate_title_if_needed(db, emit, {id, std::move(text), turn_model}, fake.call(), cancel);
  }
};

// A deferral must leave the conversation open for another attempt, unlike a failed model call,
// which closes it.
TEST_F(TitleTest, DefersLowSignalTextThenTitlesOnce) {
  const auto c = conversation("");
  auto_title(c, "hi");
  EXPECT_EQ(title_of(c), "");
  EXPECT_TRUE(fake.asked.empty());
  EXPECT_TRUE(logged("🏷️ [auto_title] Low-signal first message, deferring title generation"));

  auto_title(c, "how do I connect postgres to my API");
  EXPECT_EQ(title_of(c), "Postgres API connection");
  ASSERT_EQ(fake.asked.size(), 1u);
  EXPECT_EQ(fake.asked[0].first, turn_model.as_aux());
  EXPECT_EQ(fake.asked[0].second, "Generate a title for this conversation:\n\nhow do I connect postgres to my API");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (nlohmann::json{{"event", "conversation-updated"},
                                       {"payload", {{"conversation_id", c}, {"title", "Postgres API connection"}}}}));

  // The title is no longer empty, so this turn reaches neither the model nor the emitter and both
  // counts stay at 1.
  auto_title(c, "something else entirely");
  EXPECT_EQ(fake.asked.size(), 1u);
  EXPECT_EQ(events.size(), 1u);
}

// The tiny model sits with another provider than the turn's model, groq against openai, so the
// provider type alone shows which one was asked.
TEST_F(TitleTest, UsesTheTinyModelWhenConfigured) {
  const auto m = model(provider("groq"), "llama-small");
  setting("aux_tiny_model_id", m);
  const auto c = conversation("");
  auto_title(c, "explain rust lifetimes");
  ASSERT_EQ(fake.asked.size(), 1u);
  EXPECT_EQ(fake.asked[0].first.provider_type, "groq");
}

TEST_F(TitleTest, FailuresLeaveTheTitleEmptyAndAreNotRepeated) {
  const auto c = conversation("");
  // Thirteen words, one over the limit of 12: the call succeeds, but its reply is rejected and
  // appears quoted in the log.
  fake.reply = "one two three four five six seven eight nine ten eleven twelve thirteen";
  auto_title(c, "a real question about compilers");
  EXPECT_EQ(title_of(c), "");
  EXPECT_TRUE(
      logged("⚠️  [auto_title] Failed to generate title: Generated title was unusable: "
             "\"one two three four five six seven eight nine ten eleven twelve thirteen\""));
  // Later turns of the same conversation do not ask again; another conversation does.
  auto_title(c, "a second real question about linkers");
  EXPECT_EQ(fake.asked.size(), 1u);
  const auto other = conversation("");
  fake.error = "Provider request failed: boom";
  auto_title(other, "a real question about compilers");
  EXPECT_TRUE(logged("⚠️  [auto_title] Failed to generate title: Provider request failed: boom"));
  // One call for each conversation, the rejected reply and this error; neither may announce a
  // title.
  EXPECT_EQ(fake.asked.size(), 2u);
  EXPECT_TRUE(events.empty());
}

// A turn that starts while an earlier turn's title call is still running starts no second call.
TEST_F(TitleTest, NoSecondAttemptWhileOneIsRunning) {
  const auto c = conversation("");
  int calls = 0;
  // Starting the next turn from inside the model call makes the two attempts overlap without any
  // timing.
  auto_generate_title_if_needed(
      db, emit, {c, "explain the borrow checker", turn_model},
      [&](const AuxModel&, const std::string&, const std::string&, const runtime::CancellationToken&) {
        ++calls;
        // This turn would ask `fake`, so an unwanted second call shows up in `fake.asked`, while
        // `calls` counts the outer one.
        auto_title(c, "and explain lifetimes too");  // the next turn, while this call runs
        return std::string("Borrow checker explained");
      },
      cancel);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fake.asked.empty());
  EXPECT_EQ(title_of(c), "Borrow checker explained");
}

TEST_F(TitleTest, NeverRetitlesTheTranslationScratchConversation) {
  const auto c = conversation(std::string(kTranslationScratchTitle));
  // The text is not low-signal, so a deferral cannot be the reason why the model is not asked.
  auto_title(c, "translate this paragraph into German please");
  EXPECT_EQ(title_of(c), kTranslationScratchTitle);
  EXPECT_TRUE(fake.asked.empty());
}

TEST_F(TitleTest, KeepsATitleSetWhileTheModelWasAnswering) {
  const auto c = conversation("");
  auto inner = fake.call();
  auto_generate_title_if_needed(
      db, emit, {c, "explain the borrow checker", turn_model},
      [&](const AuxModel& m, const std::string& s, const std::string& u, const runtime::CancellationToken& t) {
        // The title is stored after the attempt has begun and before its reply is back; the reply
        // must then neither replace it nor be announced.
        db::update_conversation(db, c, std::string(kTranslationScratchTitle));
        return inner(m, s, u, t);
      },
      cancel);
  EXPECT_EQ(title_of(c), kTranslationScratchTitle);
  EXPECT_TRUE(events.empty());
}

TEST_F(TitleTest, CancelledCallReportsCancellation) {
  // The token fires before the call starts. The callback throws a text of its own, and the
  // expected message shows that the state of the token decides what is reported, not the thrown
  // text.
  cancel.cancel();
  EXPECT_EQ(error_of([&] {
              generate_conversation_title(
                  db, "question", turn_model,
                  [](const AuxModel&, const std::string&, const std::string&, const runtime::CancellationToken& t) {
                    if (t.is_cancelled()) throw Error("Generation was cancelled");
                    return std::string("x");
                  },
                  cancel);
            }),
            "Title generation was cancelled");
}

// The conversation grows step by step, and each missing piece has its own error: no message at
// all, then no user message, then no model among the participants.
TEST_F(TitleTest, ManualTitleUsesTheFirstUserMessageAndStoresNothing) {
  const auto c = conversation("");
  EXPECT_EQ(error_of([&] { generate_conversation_title_manually(db, c, fake.call(), cancel); }),
            "No messages in conversation to generate title from");
  message(c, "answer", std::nullopt, "assistant");
  EXPECT_EQ(error_of([&] { generate_conversation_title_manually(db, c, fake.call(), cancel); }),
            "No user message found to generate title from");
  message(c, "hi");
  EXPECT_EQ(error_of([&] { generate_conversation_title_manually(db, c, fake.call(), cancel); }),
            "No model or assistant found in conversation");
  // A second user message, to prove that the first one is taken.
  message(c, "later question");
  db::add_conversation_participant(db, {c, "model", model(provider("openai"), "gpt-4o"), "GPT"});
  EXPECT_EQ(generate_conversation_title_manually(db, c, fake.call(), cancel), "Postgres API connection");
  // "hi" is sent here although the automatic path defers it: the manual path does not apply the
  // low-signal test.
  EXPECT_EQ(fake.asked.back().second, "Generate a title for this conversation:\n\nhi");
  EXPECT_EQ(title_of(c), "");
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace lumadrift::app::chat
