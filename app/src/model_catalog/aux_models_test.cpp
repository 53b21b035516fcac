/*
 * Checks how side-job models are resolved against a fixture database, from the settings and from
 * conversation participants. A parameterized test puts the tiny-model setting through its states
 * and compares both the returned route and the log line. The other tests cover the vision
 * fallback, the JSON of the status record, and the choice and error texts for participants.
 * Expected fallbacks are built by the same helper that supplies the input, so they stay equal if
 * its values change.
 */
#include "app/src/model_catalog/aux_models.h"

#include <gtest/gtest.h>

#include "app/src/db/participants.h"
#include "app/src/turn/testing/turn_fixture.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::app::chat {
namespace {

using test_support::error_of;

class AuxModelsTest : public testing::TurnFixture {
 protected:
  // Gives a route with no key and no API style, on a provider that differs from the configured one
  // in the setting tests, so a mix-up of the two shows in the comparison.
  ConversationModel conversation_model(VisionSupport vision = VisionSupport::Unknown) {
    return {{"ollama", "llama3", std::nullopt, "http://127.0.0.1:11434", std::nullopt}, vision};
  }
};

// What the tiny-model setting resolves to, for settings in several states.
struct SettingCase {
  const char* label;
  // The order matters: the test compares with `row >= Row::Usable`, so each state whose setting
  // names a real model row must come at or after `Usable`.
  enum class Row { Unset, Empty, Dangling, Usable, DeletedModel, DisabledProvider, DeletedProvider } row;
  bool uses_configured;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes when a case fails.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.label; }

class AuxSettingTest : public AuxModelsTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(AuxSettingTest, ResolvesOrFallsBack) {
  using Row = SettingCase::Row;
  const auto row = GetParam().row;
  // The provider and model are created in every case, even for Unset and Empty. A fallback there
  // is thus due to the setting and not to an empty database.
  const auto p = provider("anthropic", row != Row::DisabledProvider);
  const auto m = model(p, "claude-haiku");
  if (row == Row::Empty) setting("aux_tiny_model_id", "");
  if (row == Row::Dangling) setting("aux_tiny_model_id", "gone");
  // Covers Usable, DeletedModel, DisabledProvider and DeletedProvider. The deletions come
  // afterwards, so the setting is saved while its target still exists.
  if (row >= Row::Usable) setting("aux_tiny_model_id", m);
  if (row == Row::DeletedModel) db::delete_model(db, m);
  if (row == Row::DeletedProvider) db::delete_provider(db, p);

  const auto tiny = resolve_aux_tiny(db, conversation_model());
  if (GetParam().uses_configured) {
    EXPECT_EQ(tiny, (AuxModel{"anthropic", "claude-haiku", "sk-test", std::nullopt, std::nullopt}));
    EXPECT_TRUE(logged("🪶 [aux_model] tiny: configured anthropic / claude-haiku"));
  } else {
    EXPECT_EQ(tiny, conversation_model().as_aux());
    EXPECT_TRUE(logged("🪶 [aux_model] tiny: no valid setting, using conversation model ollama / llama3"));
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, AuxSettingTest,
                         ::testing::Values(SettingCase{"unset", SettingCase::Row::Unset, false},
                                           SettingCase{"empty", SettingCase::Row::Empty, false},
                                           SettingCase{"dangling", SettingCase::Row::Dangling, false},
                                           SettingCase{"usable", SettingCase::Row::Usable, true},
                                           SettingCase{"deleted model", SettingCase::Row::DeletedModel, false},
                                           SettingCase{"disabled provider", SettingCase::Row::DisabledProvider, false},
                                           SettingCase{"deleted provider", SettingCase::Row::DeletedProvider, false}),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so "deleted model" becomes "deleted_model".
                           for (auto& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

TEST_F(AuxModelsTest, VisionFallsBackUnlessTheConversationModelLacksImages) {
  // No vision setting exists yet, so these three results depend on the conversation's model alone.
  EXPECT_EQ(resolve_aux_vision(db, conversation_model(VisionSupport::Yes)), conversation_model().as_aux());
  EXPECT_EQ(resolve_aux_vision(db, conversation_model(VisionSupport::Unknown)), conversation_model().as_aux());
  EXPECT_EQ(resolve_aux_vision(db, conversation_model(VisionSupport::No)), std::nullopt);
  EXPECT_TRUE(logged("👁️ [aux_model] vision: no vision-capable model configured"));

  const auto m = model(provider("openai"), "gpt-4o");
  setting("aux_vision_model_id", m);
  // The configured model is preferred even when the conversation's model is known to lack image
  // input.
  EXPECT_EQ(resolve_aux_vision(db, conversation_model(VisionSupport::No))->model_id, "gpt-4o");
}

TEST_F(AuxModelsTest, VisionFallbackStatusHidesTheKey) {
  // Comparing the whole JSON text means that a key or address added to the record would fail the
  // test.
  EXPECT_EQ(models::to_json(vision_fallback_status(db)), R"({"available":false,"provider_type":null,"model_id":null})");
  setting("aux_vision_model_id", model(provider("openai"), "gpt-4o"));
  EXPECT_EQ(models::to_json(vision_fallback_status(db)),
            R"({"available":true,"provider_type":"openai","model_id":"gpt-4o"})");
}

TEST_F(AuxModelsTest, ProviderInfoUsesTheNewestModelOrAssistant) {
  const auto c = conversation();
  EXPECT_EQ(error_of([&] { get_conversation_provider_info(db, c); }), "No model or assistant found in conversation");
  // A user participant does not answer, so the error stays the same as for an empty conversation.
  db::add_conversation_participant(db, {c, "user", "u", "Me"});
  EXPECT_EQ(error_of([&] { get_conversation_provider_info(db, c); }), "No model or assistant found in conversation");

  const auto old_model = model(provider("openai"), "gpt-old");
  db::add_conversation_participant(db, {c, "model", old_model, "old"});
  EXPECT_EQ(get_conversation_provider_info(db, c).model_id, "gpt-old");

  // The user switched to an assistant on another provider and deleted the first model.
  const auto a = assistant("Helper", model(provider("anthropic"), "claude"));
  db::add_conversation_participant(db, {c, "assistant", a, "Helper"});
  // The deleted model is still listed as a participant. A search from the oldest entry would
  // settle on it instead of the assistant.
  db::delete_model(db, old_model);
  const auto info = get_conversation_provider_info(db, c);
  EXPECT_EQ(info.provider_type, "anthropic");
  EXPECT_EQ(info.model_id, "claude");
}

TEST_F(AuxModelsTest, ProviderInfoReportsBrokenParticipants) {
  const auto c1 = conversation();
  // An entry of the right type ends the search even when its id is null, which gives this error
  // and not the one about finding no participant.
  db::add_conversation_participant(db, {c1, "model", std::nullopt, "x"});
  EXPECT_EQ(error_of([&] { get_conversation_provider_info(db, c1); }), "Participant has no ID");

  const auto c2 = conversation();
  // The same dangling id gives different errors by participant type: an assistant id is looked up
  // among the assistants, a model id among the model rows.
  db::add_conversation_participant(db, {c2, "assistant", "missing", "x"});
  EXPECT_EQ(error_of([&] { get_conversation_provider_info(db, c2); }), "Assistant not found");

  const auto c3 = conversation();
  db::add_conversation_participant(db, {c3, "model", "missing", "x"});
  EXPECT_EQ(error_of([&] { get_conversation_provider_info(db, c3); }), "Model not found");
}

}  // namespace
}  // namespace lumadrift::app::chat
