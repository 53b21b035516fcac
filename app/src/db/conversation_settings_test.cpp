/*
 * Checks how conversation settings are read, merged, removed and revived, comparing returned
 * records and, in places, the stored columns. Tests plant tools, skills, settings and damaged rows
 * with raw SQL, then go through the db functions. Many cases turn on one boundary: before the
 * first update a conversation follows the global configuration, afterwards it keeps its own row.
 * Requests use nested optionals, so the tests distinguish a field that is not given from one that
 * is cleared. One test runs two writers in parallel to check that neither loses the other's field.
 */
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/src/db/conversation_settings.h"
#include "app/src/db/system_rows.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/models/provider.h"
#include "platform/base/error.h"

#include <nlohmann/json.hpp>

namespace lumadrift::app {
namespace {

using models::PermissionMode;
using models::PromptMode;
using ::testing::ElementsAre;
using testing::StoreTest;

// The helpers insert rows directly, so a test can choose flags, timestamps and texts freely,
// including ones the store itself would not write.
class ConversationSettingsTest : public StoreTest {
 protected:
  // The id doubles as the name, and created_at is a parameter because the global tool list is
  // sorted by it.
  void tool(const std::string& id, const std::string& type, int enabled, const std::string& created_at) {
    exec("INSERT INTO tools (id, name, type, is_enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)", id, id,
         type, enabled, created_at, created_at);
  }
  // An empty `enabled` is bound as NULL, a state distinct from 0 that the skill list treats as
  // enabled.
  void skill(const std::string& id, const std::string& source, const std::string& name, std::optional<int> enabled) {
    exec(
        "INSERT INTO skills (id, name, source, path, is_enabled, created_at, updated_at) VALUES (?, ?, ?, '/s', ?, "
        "'now', 'now')",
        id, name, source, enabled);
  }
  // Replacing instead of inserting lets a test change the mode several times. The text is stored
  // unchecked, so misspelled modes can be tried too.
  void set_default_mode(const std::string& value) {
    exec("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('default_permission_mode', ?, 'now')",
         value);
  }
};

TEST_F(ConversationSettingsTest, WithoutARowTheDefaultsFollowTheGlobalConfiguration) {
  const auto c = conversation();
  // The built-in tools come from the opening; disable them so the order below is easy to read.
  exec("UPDATE tools SET is_enabled = 0 WHERE type = 'builtin'");
  // Inserted oldest first, the reverse of the expected order. The disabled tool is the newest, so
  // it would lead the list if the flag were ignored.
  tool("mcp-old", "mcp", 1, "2026-01-01T00:00:00+00:00");
  tool("mcp-new", "mcp", 1, "2026-02-01T00:00:00+00:00");
  tool("mcp-off", "mcp", 0, "2026-03-01T00:00:00+00:00");
  tool("builtin-x", "builtin", 1, "2026-01-01T00:00:00+00:00");
  // Here too the insertion order differs from the result. s-0 has the last name, "z", yet comes
  // first because the sort starts with the source and "bundled" precedes "user"; s-a then precedes
  // s-b by name.
  skill("s-b", "user", "b", 1);
  skill("s-a", "user", "a", std::nullopt);  // a NULL flag reads as enabled
  skill("s-off", "bundled", "c", 0);
  skill("s-0", "bundled", "z", 1);

  const auto s = db::get_conversation_settings(db, c);
  EXPECT_EQ(s.conversation_id, c);
  EXPECT_TRUE(s.use_provider_defaults);
  EXPECT_FALSE(s.use_custom_parameters);
  EXPECT_EQ(models::to_json(s.parameter_overrides), "{}");
  EXPECT_EQ(s.system_prompt_mode, PromptMode::None);
  EXPECT_FALSE(s.working_directory);
  EXPECT_THAT(s.enabled_mcp_server_ids, ElementsAre("mcp-new", "mcp-old", "builtin-x"));
  EXPECT_THAT(s.enabled_skill_ids, ElementsAre("s-0", "s-a", "s-b"));
  EXPECT_EQ(s.permission_mode, PermissionMode::Ask);
  // Reading the defaults must not create a row, otherwise the change of mode just below would no
  // longer reach this conversation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_settings"), 0);

  set_default_mode("yolo");
  EXPECT_EQ(db::get_conversation_settings(db, c).permission_mode, PermissionMode::Yolo);
}

// Differences in case or a leading space are not forgiven: "AUTO" and " yolo" both read as Ask.
TEST_F(ConversationSettingsTest, DefaultPermissionModeReadsOnlyTheExactTexts) {
  const std::pair<const char*, PermissionMode> cases[] = {
      {"auto", PermissionMode::Auto}, {"yolo", PermissionMode::Yolo}, {"ask", PermissionMode::Ask},
      {"AUTO", PermissionMode::Ask},  {"", PermissionMode::Ask},      {" yolo", PermissionMode::Ask},
  };
  // Asked before the loop writes any mode, which covers the starting state.
  EXPECT_EQ(db::default_permission_mode(db), PermissionMode::Ask);
  for (const auto& [text, mode] : cases) {
    set_default_mode(text);
    EXPECT_EQ(db::default_permission_mode(db), mode) << text;
  }
  // An unreadable setting is not a failure.
  exec("ALTER TABLE settings RENAME TO settings_away");
  // With the table renamed the query throws, and the function must turn that into Ask.
  EXPECT_EQ(db::default_permission_mode(db), PermissionMode::Ask);
  exec("ALTER TABLE settings_away RENAME TO settings");
}

TEST_F(ConversationSettingsTest, UpdateMergesFieldByFieldAndPinsTheGlobalState) {
  const auto c = conversation();
  // A single field is set, so everything else in the stored row has to come from the computed
  // defaults.
  models::UpdateConversationSettingsRequest only_mode;
  only_mode.permission_mode = PermissionMode::Auto;
  const auto first = db::update_conversation_settings(db, c, only_mode);
  EXPECT_EQ(first.permission_mode, PermissionMode::Auto);
  EXPECT_EQ(first.enabled_mcp_server_ids.size(), kBuiltinTools.size());  // the enables of that moment
  // The flags are joined without a space: "{}" is the empty overrides record, "1" the provider
  // defaults still on, "0" the custom parameters off, followed by the prompt mode and the
  // permission mode.
  EXPECT_EQ(value("SELECT parameter_overrides || ' ' || use_provider_defaults || use_custom_parameters || ' ' || "
                  "system_prompt_mode || ' ' || permission_mode FROM conversation_settings WHERE conversation_id = ?",
                  c),
            "{} 10 none auto");

  // Stored now: later global changes no longer reach it.
  set_default_mode("yolo");
  // This tool is enabled and would appear in a freshly computed list, so the unchanged size below
  // shows that the stored list is being used.
  tool("mcp-late", "mcp", 1, "2026-05-01T00:00:00+00:00");
  EXPECT_EQ(db::get_conversation_settings(db, c).permission_mode, PermissionMode::Auto);
  EXPECT_EQ(db::get_conversation_settings(db, c).enabled_mcp_server_ids.size(), kBuiltinTools.size());

  models::UpdateConversationSettingsRequest req;
  req.parameter_overrides = models::ModelParameterOverrides{.temperature = 1.0, .max_tokens = 1024};
  // Clearable fields are optionals inside optionals. Wrapping the 20 fills both layers, which
  // means "set to 20".
  req.context_message_count = std::optional<int32_t>(20);
  req.custom_system_prompt = std::optional<std::string>("");
  req.system_prompt_mode = PromptMode::Custom;
  req.working_directory = std::optional<std::string>("/work/project");
  req.enabled_skill_ids = std::vector<std::string>{"s-1"};
  const auto merged = db::update_conversation_settings(db, c, req);
  // Not part of this request: Auto survives from the first update, although the global default is
  // now yolo.
  EXPECT_EQ(merged.permission_mode, PermissionMode::Auto);
  EXPECT_EQ(merged.context_message_count, 20);
  EXPECT_EQ(merged.custom_system_prompt, "");  // an empty text is a value
  EXPECT_EQ(merged.working_directory, "/work/project");
  EXPECT_THAT(merged.enabled_skill_ids, ElementsAre("s-1"));
  // Looks at the raw column: the two parameters that were given are written, and unset ones are
  // left out instead of being stored as null.
  EXPECT_EQ(value("SELECT parameter_overrides FROM conversation_settings WHERE conversation_id = ?", c),
            R"({"temperature":1.0,"max_tokens":1024})");

  // Not given keeps; cleared empties every optional field that can be cleared.
  const auto kept = db::update_conversation_settings(db, c, {});
  EXPECT_EQ(kept.context_message_count, 20);
  EXPECT_EQ(kept.working_directory, "/work/project");
  models::UpdateConversationSettingsRequest clear;
  // An empty inner optional assigned this way still fills the outer one, which means "clear".
  // Assigning std::nullopt would empty the outer layer and mean "keep".
  clear.context_message_count = std::optional<int32_t>();
  clear.selected_preset_id = std::optional<std::string>();
  clear.selected_system_prompt_id = std::optional<std::string>();
  clear.custom_system_prompt = std::optional<std::string>();
  clear.selected_user_prompt_id = std::optional<std::string>();
  clear.custom_user_prompt = std::optional<std::string>();
  clear.working_directory = std::optional<std::string>();
  const auto cleared = db::update_conversation_settings(db, c, clear);
  EXPECT_FALSE(cleared.context_message_count);
  EXPECT_FALSE(cleared.custom_system_prompt);
  EXPECT_FALSE(cleared.working_directory);
  // Clearing the custom text does not reset the mode; the two fields are merged independently.
  EXPECT_EQ(cleared.system_prompt_mode, PromptMode::Custom);
}

TEST_F(ConversationSettingsTest, NullInTheCommandArgumentClearsTheOptionalFields) {
  const auto c = conversation();
  // Builds the request from JSON, so the test covers the step from a null or missing key to the
  // three states, not just the merge.
  const auto read = [](const char* json) {
    return models::read_json_value<models::UpdateConversationSettingsRequest>(models::Json::parse(json));
  };
  db::update_conversation_settings(
      db, c, read(R"({"context_message_count": 8, "custom_user_prompt": "be brief", "working_directory": "/w"})"));
  // A missing key keeps; null clears.
  auto s = db::update_conversation_settings(db, c, read(R"({"custom_user_prompt": null})"));
  EXPECT_FALSE(s.custom_user_prompt);
  EXPECT_EQ(s.context_message_count, 8);
  EXPECT_EQ(s.working_directory, "/w");
  s = db::update_conversation_settings(db, c, read(R"({"context_message_count": null, "working_directory": null})"));
  EXPECT_FALSE(s.context_message_count);
  EXPECT_FALSE(s.working_directory);
}

TEST_F(ConversationSettingsTest, OverlappingUpdatesOfDifferentFieldsKeepBoth) {
  const auto c = conversation();
  // Each writer sets its own field over and over; with the read, merge and write in one
  // transaction neither can overwrite the other's field with a stale value.
  std::thread folder([&] {
    for (int i = 0; i < 15; ++i) {
      models::UpdateConversationSettingsRequest req;
      req.working_directory = std::optional<std::string>("/dir/" + std::to_string(i));
      db::update_conversation_settings(db, c, req);
    }
  });
  for (int i = 0; i < 15; ++i) {
    models::UpdateConversationSettingsRequest req;
    req.context_message_count = std::optional<int32_t>(i);
    db::update_conversation_settings(db, c, req);
  }
  // Waits for the second writer to finish, so the read below sees the final state of both loops.
  folder.join();
  const auto s = db::get_conversation_settings(db, c);
  // Both loops end at i = 14, so both final values must be present whatever the interleaving. A
  // merge based on a stale read could put back an older folder or count.
  EXPECT_EQ(s.working_directory, "/dir/14");
  EXPECT_EQ(s.context_message_count, 14);
}

TEST_F(ConversationSettingsTest, DeletedSettingsReadDefaultsAndAreRevivedByTheNextUpdate) {
  const auto c = conversation();
  models::UpdateConversationSettingsRequest req;
  // Both values differ from the defaults, so the checks after the removal can tell a default from
  // a leftover.
  req.working_directory = std::optional<std::string>("/tmp/w");
  req.permission_mode = PermissionMode::Yolo;
  db::update_conversation_settings(db, c, req);
  db::delete_conversation_settings(db, c);
  db::delete_conversation_settings(db, c);  // nothing left to remove
  EXPECT_FALSE(db::get_conversation_settings(db, c).working_directory);
  EXPECT_EQ(db::get_conversation_settings(db, c).permission_mode, PermissionMode::Ask);

  models::UpdateConversationSettingsRequest again;
  again.use_provider_defaults = false;
  const auto revived = db::update_conversation_settings(db, c, again);
  EXPECT_FALSE(revived.use_provider_defaults);
  EXPECT_FALSE(revived.working_directory);  // merged from the defaults, not the tombstone
  // The update must end with one live row, the conversation's earlier one brought back to life.
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_settings WHERE conversation_id = ? AND deleted_at IS NULL", c), 1);
}

TEST_F(ConversationSettingsTest, DamagedStoredValuesReadAsEmptyOrTheFallback) {
  const auto c = conversation();
  // Written with raw SQL because the store would not produce such values: a parameter of the wrong
  // type, a list with a number in it, text that is not JSON, a mode in capitals and a NULL
  // permission mode.
  exec(
      "INSERT INTO conversation_settings (conversation_id, parameter_overrides, enabled_mcp_server_ids, "
      "enabled_skill_ids, system_prompt_mode, user_prompt_mode, permission_mode, updated_at) VALUES (?, "
      "'{\"temperature\":\"hot\"}', '[\"a\", 2]', 'not json', 'EXISTING', 'custom', NULL, 'now')",
      c);
  // Auto is chosen because it differs from the built-in Ask, so the last check proves that the
  // global setting fills in for the NULL.
  set_default_mode("auto");
  const auto s = db::get_conversation_settings(db, c);
  EXPECT_EQ(models::to_json(s.parameter_overrides), "{}");
  EXPECT_TRUE(s.enabled_mcp_server_ids.empty());
  EXPECT_TRUE(s.enabled_skill_ids.empty());
  EXPECT_EQ(s.system_prompt_mode, PromptMode::None);
  // The intact column beside the damaged ones keeps its value, so damage is contained field by
  // field.
  EXPECT_EQ(s.user_prompt_mode, PromptMode::Custom);
  EXPECT_EQ(s.permission_mode, PermissionMode::Auto);
}

TEST_F(ConversationSettingsTest, UpdateOfAMissingConversationStoresNothing) {
  models::UpdateConversationSettingsRequest req;
  req.permission_mode = PermissionMode::Auto;
  // No conversation has this id, so the write is refused with an Error instead of leaving settings
  // that belong to nothing.
  EXPECT_THROW(db::update_conversation_settings(db, "no-such-conversation", req), Error);
  const auto c = conversation();
  // The conversation is now valid and just the preset id is wrong. The request still carries the
  // permission mode from above, and the final count shows that this valid part is not stored
  // either.
  req.selected_preset_id = std::optional<std::string>("no-such-preset");
  EXPECT_THROW(db::update_conversation_settings(db, c, req), Error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_settings"), 0);
}

TEST_F(ConversationSettingsTest, ResetReplacesOnlyTheToolAndSkillLists) {
  const auto c = conversation();
  models::UpdateConversationSettingsRequest req;
  // The ids match no tool or skill, yet the update stores them as given, so the reset has
  // something visible to replace.
  req.enabled_mcp_server_ids = std::vector<std::string>{"stale"};
  req.enabled_skill_ids = std::vector<std::string>{"stale"};
  req.working_directory = std::optional<std::string>("/keep");
  db::update_conversation_settings(db, c, req);
  // Added after the first update, so it can enter the stored list only through the reset.
  skill("s-1", "user", "one", 1);
  const auto reset = db::reset_tools_and_skills_to_global(db, c);
  EXPECT_EQ(reset.enabled_mcp_server_ids.size(), kBuiltinTools.size());
  EXPECT_THAT(reset.enabled_skill_ids, ElementsAre("s-1"));
  // The reset goes through the normal merge, so fields outside the two lists keep their values.
  EXPECT_EQ(reset.working_directory, "/keep");
}

TEST_F(ConversationSettingsTest, ActivePresetOnlyWhenTheConversationUsesIt) {
  const auto c = conversation();
  EXPECT_FALSE(db::get_active_conversation_preset(db, c));
  // Any existing preset will do. value() throws if the table is empty, so the test relies on
  // presets being there from the start.
  const std::string preset_id = value("SELECT id FROM model_parameter_presets LIMIT 1").value();
  models::UpdateConversationSettingsRequest req;
  req.selected_preset_id = std::optional<std::string>(preset_id);
  db::update_conversation_settings(db, c, req);
  EXPECT_FALSE(db::get_active_conversation_preset(db, c));  // provider defaults still on
  // The request still holds the preset id. Custom parameters are off by default, so with this flag
  // cleared both conditions for an active preset are met.
  req.use_provider_defaults = false;
  db::update_conversation_settings(db, c, req);
  const auto preset = db::get_active_conversation_preset(db, c);
  // ASSERT stops the test here if no preset came back, so the dereference below is not reached
  // with an empty optional.
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->id, preset_id);
}

}  // namespace
}  // namespace lumadrift::app
