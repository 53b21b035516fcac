/*
 * Checks how a turn's tools and skills are collected and gated, and then what agent settings
 * assemble_turn makes of them. One fixture puts servers, skills, an assistant and conversation
 * settings into the database and a skills folder; a second builds on it with a model capability
 * file and a ready-made input. A test first seeds its rows and then makes the call under test,
 * because that call reads them back from the database. Several cases compare exact log lines, so
 * rewording a message fails them just as a changed result does.
 */
#include "app/src/turn/turn_assembly.h"

#include <gmock/gmock.h>

#include <fstream>

#include "app/src/agent/tools/image_question.h"
#include "app/src/db/conversation_settings.h"
#include "app/src/db/skills.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/turn/system_prompt.h"
#include "app/src/turn/testing/turn_fixture.h"

namespace lumadrift::app::chat {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TurnToolsTest : public testing::TurnFixture {
 protected:
  // Created while the fixture is constructed. The base fixture is complete by then, so its helpers
  // can be called from a member initializer, and each test starts with its own conversation.
  std::string c = conversation();
  // Only a path at this point: the folders appear when skill() writes a skill to disk.
  fs::path skills_root = dir.path() / "skills";

  void mcp_server(const std::string& id, bool enabled = true) {
    exec(
        "INSERT INTO tools (id, name, type, config, is_enabled, created_at, updated_at) "
        "VALUES (?, ?, 'mcp', '{}', ?, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        id, id + "-server", enabled ? 1 : 0);
  }
  // Returns the id of the new row. The row's path equals its name, which is how locator() finds
  // the folder again. With `on_disk` false the row exists but its SKILL.md does not, the state of
  // a skill whose files are missing on this device.
  std::string skill(std::string name, std::vector<std::string> required, bool on_disk = true, bool enabled = true,
                    bool model_invocable = true) {
    models::CreateSkillRequest req;
    req.name = name;
    req.source = "user";
    req.path = name;
    req.required_tool_ids = std::move(required);
    req.is_enabled = enabled;
    req.allow_model_invocation = model_invocable;
    if (on_disk) {
      fs::create_directories(skills_root / name);
      std::ofstream(skills_root / name / "SKILL.md") << "# " << name;
    }
    return db::create_skill(db, req).id;
  }
  SkillLocator locator() {
    // The root is copied into the lambda, so the locator does not depend on the fixture's member.
    // The first argument is ignored, and a missing SKILL.md gives nullopt rather than a path that
    // does not exist.
    return [root = skills_root](std::string_view, std::string_view path) -> std::optional<fs::path> {
      auto md = root / std::string(path) / "SKILL.md";
      if (!fs::exists(md)) return std::nullopt;
      return md;
    };
  }
  void conversation_tools(std::vector<std::string> tools, std::vector<std::string> skills = {}) {
    auto conn = db.main().acquire();
    // Starting from the effective settings keeps the other fields as they are. The two lists are
    // replaced, not merged, so a call without `skills` clears them. Built-in tools go into the
    // same id list as MCP servers.
    auto settings = effective_conversation_settings(*conn, c);
    settings.enabled_mcp_server_ids = std::move(tools);
    settings.enabled_skill_ids = std::move(skills);
    upsert_conversation_settings(*conn, settings);
  }
  std::string assistant_with(std::vector<std::string> tools, std::vector<std::string> skills) {
    models::CreateAssistantRequest a;
    a.name = "A";
    a.model_id = model(provider(), "m");
    a.tool_ids = std::move(tools);
    a.skill_ids = std::move(skills);
    return db::create_assistant(db, a).id;
  }
};

TEST_F(TurnToolsTest, WithoutSettingsEveryEnabledServerThenEveryBuiltIn) {
  mcp_server("srv-1");
  mcp_server("srv-off", false);
  const auto set = collect_turn_tools(db, std::nullopt, c, false, locator());
  // One enabled server plus at least ten built-ins. As everything after the first id must start
  // with "builtin-", the switched-off server cannot hide further down the list.
  ASSERT_GE(set.tool_ids.size(), 11u);
  EXPECT_EQ(set.tool_ids[0], "srv-1");
  EXPECT_TRUE(std::all_of(set.tool_ids.begin() + 1, set.tool_ids.end(),
                          [](const auto& id) { return id.starts_with("builtin-"); }));
  // Of all the built-ins, only the ask-user tool passes as an MCP candidate beside the real
  // server.
  EXPECT_EQ(mcp_candidate_ids(set.tool_ids), (std::vector<std::string>{"srv-1", "builtin-ask-user"}));
}

TEST_F(TurnToolsTest, DisabledToolsStillReadTheSettings) {
  conversation_tools({"builtin-read"});
  // Tools come from the conversation, the assistant and a skill here, so an empty result shows
  // that the flag stops all three sources while the settings are still handed back.
  const auto a = assistant_with({"builtin-bash"}, {skill("s", {"builtin-grep"})});
  const auto set = collect_turn_tools(db, a, c, true, locator());
  EXPECT_THAT(set.tool_ids, IsEmpty());
  EXPECT_THAT(set.skills, IsEmpty());
  ASSERT_TRUE(set.settings);
  EXPECT_THAT(set.settings->enabled_mcp_server_ids, ElementsAre("builtin-read"));
}

TEST_F(TurnToolsTest, SkillsBringTheirRequiredToolsOnce) {
  const auto shared = skill("shared", {"builtin-bash", "builtin-read"});
  const auto a = assistant_with({"builtin-bash"}, {shared});
  // Three skills that must be ignored (no files, switched off, not open to the model) all require
  // builtin-edit, so its absence from the result clears all of them at once.
  conversation_tools({"builtin-glob"},
                     {shared, skill("extra", {"builtin-write"}), skill("absent", {"builtin-edit"}, false),
                      skill("off", {"builtin-edit"}, true, false), skill("manual", {"builtin-edit"}, true, true, false),
                      "deleted-skill"});
  const auto set = collect_turn_tools(db, a, c, false, locator());
  // Order traced: the assistant gives bash, its skill "shared" adds read, the conversation gives
  // glob, and "extra" adds write.
  EXPECT_THAT(set.tool_ids, ElementsAre("builtin-bash", "builtin-read", "builtin-glob", "builtin-write"));
  ASSERT_EQ(set.skills.size(), 2u);
  EXPECT_EQ(set.skills[0].name, "shared");
  EXPECT_EQ(set.skills[1].name, "extra");
  EXPECT_TRUE(logged("📋 [agent_streaming] Skill 'absent' has no files on this device; skipping"));
  EXPECT_TRUE(logged("⚠️ [agent_streaming] Conversation skill 'deleted-skill' not found"));
  const auto lines = logged();
  // "shared" is listed by both the assistant and the conversation, yet read is announced once.
  // Bash is never announced, because the assistant had already enabled it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "🔧 [agent_streaming] Auto-enabling tool 'builtin-read' required by skill 'shared'"),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "🔧 [agent_streaming] Auto-enabling tool 'builtin-bash' required by skill 'shared'"),
            0);
}

TEST_F(TurnToolsTest, GatesAndSwitches) {
  TurnToolSet set{{"builtin-kill-shell", "builtin-read"}, {{"s", "/p", std::nullopt}}, std::nullopt};
  // An unknown capability leaves the set alone; only a definite false empties it, as the second
  // call shows.
  apply_tool_use_gate(set, "m", std::nullopt);
  EXPECT_EQ(set.tool_ids.size(), 2u);
  const auto sw = builtin_switches(set.tool_ids);
  // The id is in the list, but the switch stays off: the list has no builtin-bash.
  EXPECT_FALSE(sw.kill_shell);
  EXPECT_TRUE(sw.read);
  apply_tool_use_gate(set, "m", false);
  EXPECT_THAT(set.tool_ids, IsEmpty());
  EXPECT_THAT(set.skills, IsEmpty());
  EXPECT_TRUE(logged("🚫 [agent_streaming] Model 'm' does not support tool use; skipping 2 tool(s) and 1 skill(s)"));
}

TEST_F(TurnToolsTest, ASwitchedOffBuiltInToolIsNotOffered) {
  exec("UPDATE tools SET is_enabled = 0 WHERE id = 'builtin-bash'");
  const auto a = assistant_with({"builtin-bash", "builtin-read"}, {});
  // Collecting and dropping are separate steps, so the switched-off tool is checked only after the
  // second one has run.
  auto set = collect_turn_tools(db, a, c, false, locator());
  drop_disabled_builtin_tools(db, set);
  EXPECT_EQ(std::count(set.tool_ids.begin(), set.tool_ids.end(), "builtin-bash"), 0);
  EXPECT_EQ(std::count(set.tool_ids.begin(), set.tool_ids.end(), "builtin-read"), 1);
}

class TurnAssemblyTest : public TurnToolsTest {
 protected:
  // Folders, approvals, emitter and MCP manager keep their empty defaults, so these turns run
  // without working folders or a gate. The capabilities pointer is borrowed from the fixture,
  // which outlives the input.
  AssemblyInput input(bool disable_tools, std::optional<std::string> system_prompt) {
    return AssemblyInput{.conversation_id = c,
                         .route = {.provider_type = "openai", .model_id = "gpt-x"},
                         .system_prompt = std::move(system_prompt),
                         .disable_tools = disable_tools,
                         .capabilities = capabilities.get(),
                         .now = 1741089600};
  }
  // Three models cover the cases: gpt-x uses tools but takes text only, gpt-v also takes images,
  // and no-tools is known to lack tool use. A model id not listed here counts as unknown.
  std::shared_ptr<CapabilitiesCache> capabilities = [this] {
    const auto file = dir.path() / "caps.json";
    std::ofstream(file) << R"({"openai":{"models":{"gpt-x":{"tool_call":true,"modalities":{"input":["text"]}},)"
                           R"("gpt-v":{"tool_call":true,"modalities":{"input":["text","image"]}},)"
                           R"("no-tools":{"tool_call":false}}}})";
    return CapabilitiesCache::load_from_file(file, "bundled");
  }();
};

TEST_F(TurnAssemblyTest, DisabledToolsKeepTheBaseAlone) {
  EXPECT_EQ(assemble_turn(db, input(true, "Base.")).config.system_prompt, "Base.");
  // A missing prompt stays missing; it does not turn into an empty string.
  EXPECT_EQ(assemble_turn(db, input(true, std::nullopt)).config.system_prompt, std::nullopt);
  EXPECT_FALSE(assemble_turn(db, input(true, "x")).config.wants_tools());
}

TEST_F(TurnAssemblyTest, ToolTurnGetsEnvironmentVisualAndFiles) {
  conversation_tools({"builtin-edit", "builtin-read"});
  const auto turn = assemble_turn(db, input(false, "Base."));
  // No separator stands between the base and the environment block, because the block brings its
  // own leading blank line. The later sections are joined with one.
  const std::string expected =
      "Base." + build_env_block("openai", "gpt-x", format_prompt_date(1741089600), "linux", std::nullopt) + "\n\n" +
      visual_output_instructions(db) + "\n\n" + *file_placement_instructions(std::nullopt, true, false);
  EXPECT_EQ(turn.config.system_prompt, expected);
  EXPECT_TRUE(turn.config.enable_edit);
  EXPECT_TRUE(turn.config.enable_read);
  EXPECT_EQ(turn.config.read_supports_vision, false);
  EXPECT_FALSE(turn.config.enable_bash);
  // The guard is present even though bash is off for this turn.
  ASSERT_TRUE(turn.config.bash_temp_files);
}

TEST_F(TurnAssemblyTest, ModelWithoutToolUseLosesTheFilesSection) {
  conversation_tools({"builtin-edit"});
  auto in = input(false, std::nullopt);
  in.route.model_id = "no-tools";
  const auto turn = assemble_turn(db, in);
  EXPECT_FALSE(turn.config.enable_edit);
  // The prompt can be dereferenced although no base was given: the tools were lost to the
  // capability gate, not to `disable_tools`, so the environment block is still written.
  EXPECT_EQ(turn.config.system_prompt->find("## Files"), std::string::npos);
  EXPECT_TRUE(turn.config.system_prompt->starts_with("\n\nYou are running on model openai/no-tools"));
}

// Who answers the read tool's image questions: the configured vision model when it is usable, else
// the conversation's model unless it is known not to take images, else nobody.
TEST_F(TurnAssemblyTest, TheReadToolsVisionModelIsChosenPerTurn) {
  conversation_tools({"builtin-read"});
  const std::string configured = model(provider("anthropic"), "claude-eyes");
  const std::string switched_off = model(provider("openai", false), "gpt-off");
  // The model id is left empty and filled in per case; the other fields are what the route of each
  // turn is given.
  const AuxModel conversation_model{"openai", "", "sk-conv", "http://conv.example", "chat_completions"};
  const auto no_vision_lines = [this] {
    const auto lines = logged();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(),
                                          "👁️ [agent_streaming] No vision model for image questions; metadata "
                                          "fallback only"));
  };
  // A setting that cannot be used falls through to the conversation's model. With gpt-v that model
  // answers, while with gpt-x, known to take text only, nobody does.
  const struct {
    const char* name;
    std::optional<std::string> setting;
    std::string turn_model;
    std::optional<std::string> chosen;  // the model id asked, none for no responder
  } cases[] = {
      {"configured, though the conversation model sees images", configured, "gpt-v", "claude-eyes"},
      {"unset, conversation model sees images", std::nullopt, "gpt-v", "gpt-v"},
      {"unset, nothing known of the conversation model", std::nullopt, "unlisted", "unlisted"},
      {"unset, conversation model without image input", std::nullopt, "gpt-x", std::nullopt},
      {"names a model under a switched-off provider", switched_off, "gpt-x", std::nullopt},
      {"names no model", "no-such-row", "gpt-v", "gpt-v"},
  };
  // This `c` hides the fixture's conversation id inside the loop; input() is a member function and
  // still uses the fixture's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since the previous case's value would otherwise carry over.
    setting("aux_vision_model_id", c.setting.value_or(""));
    auto in = input(false, std::nullopt);
    in.route.model_id = c.turn_model;
    in.route.api_key = conversation_model.api_key;
    in.route.base_url = conversation_model.base_url;
    in.route.api_style = conversation_model.api_style;
    // The log keeps growing across the cases, so only the difference tells what this turn wrote.
    const size_t before = no_vision_lines();
    const auto turn = assemble_turn(db, in);
    // The cast gives null both for no responder and for one of another type, so the "nobody" case
    // below checks the original pointer instead.
    const auto* responder = dynamic_cast<const VisionQuestionResponder*>(turn.config.read_image_question.get());
    EXPECT_EQ(no_vision_lines() - before, c.chosen ? 0u : 1u);
    if (!c.chosen) {
      EXPECT_EQ(turn.config.read_image_question, nullptr);
      continue;
    }
    ASSERT_NE(responder, nullptr);
    EXPECT_EQ(responder->model().model_id, *c.chosen);
    // A configured model must bring its own provider's type and key. Otherwise the whole route has
    // to match the conversation's, with only the model id filled in.
    if (c.setting == configured) {
      EXPECT_EQ(responder->model().provider_type, "anthropic");
      EXPECT_EQ(responder->model().api_key, "sk-test");
    } else {
      AuxModel expected = conversation_model;
      expected.model_id = c.turn_model;
      EXPECT_EQ(responder->model(), expected);
    }
  }
}

}  // namespace
}  // namespace lumadrift::app::chat
