// The skill commands as the page reaches them (through the dispatcher, on a real database, with the
// data and home folders in a temporary folder), and one whole turn in which a loopback model loads a
// user skill through the skill tool.

#include <chrono>
#include <fstream>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "app/config/app_config.h"
#include "app/src/agent/agent_builder.h"
#include "app/src/commands/dispatcher.h"
#include "app/src/commands/testing/command_caller.h"
#include "app/src/commands/testing/command_state.h"
#include "app/src/db/messages.h"
#include "app/src/db/skills.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/mcp/manager.h"
#include "app/src/skills/roots.h"
#include "app/src/state/app_state.h"
#include "app/src/turn/stream_run.h"
#include "app/src/turn/turn_assembly.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates the missing parent folders and replaces the file if it exists. The stream is a
// temporary, so the content is on disk when the statement ends.
void write(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Gives each test its own folder, database and headless app. Commands go through the dispatcher,
// while state and user_root let a test look behind them at the rows and files.
class SkillCommandTest : public ::testing::Test {
 protected:
  // The comma expression sets the three variables before the app is built, so its paths fall
  // inside the temporary folder and not in the real home. It also relies on dir being declared
  // before app, since members are initialised in the order of their declaration.
  SkillCommandTest()
      : app((::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1),
             ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1),
             ::setenv("HOME", (dir.path() / "home").c_str(), 1),
             shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr}))) {
    state = testing::command_state(dir.main_path());
    app.manage(state);
    user_root = app.paths().app_data_dir() / "skills";
  }

  // Runs a command without judging its outcome, for cases where only a side effect counts; value
  // and rejection below are for an expected answer and an expected error message.
  json invoke(const std::string& command, json args = json::object()) {
    return testing::invoke_command(app, command, std::move(args));
  }
  json value(const std::string& command, json args = json::object()) {
    return testing::command_value(app, command, std::move(args));
  }
  std::string rejection(const std::string& command, json args = json::object()) {
    return testing::command_rejection(app, command, std::move(args));
  }
  // Makes a skill through the real command, with the name used as the description too, so that
  // folder, row and manifest come about as they do for a user.
  json user_skill(const std::string& folder, const std::string& name, const std::string& body = "Do it.") {
    return value("create_user_skill",
                 {{"dirName", folder},
                  {"content", "---\nname: " + name + "\ndescription: " + name + "\n---\n" + body}});
  }

  // Must stay the first member: app and state are set up from its paths, and being destroyed last
  // it outlives them both.
  testing::TempDbDir dir;
  shell::AppHandle app;
  std::shared_ptr<AppState> state;
  fs::path user_root;
};

TEST_F(SkillCommandTest, CreateSaveReadAndDeleteAUserSkill) {
  // The blanks around the folder name are trimmed, so path and local_path below hold plain
  // "notes".
  const json created = user_skill("  notes  ", "Notes");
  EXPECT_EQ(created["path"], "notes");
  EXPECT_EQ(created["source"], "user");
  EXPECT_EQ(created["local_path"], (user_root / "notes").string());
  EXPECT_EQ(created["files_manifest"].size(), 1u);
  const std::string id = created["id"];

  // The content "x" has no front matter, yet the answer is about the folder: the name and the
  // existing folder are checked before any content is written.
  EXPECT_EQ(rejection("create_user_skill", {{"dirName", "notes"}, {"content", "x"}}),
            "A skill folder named 'notes' already exists");
  EXPECT_EQ(rejection("create_user_skill", {{"dirName", "a/b"}, {"content", "x"}}),
            "Invalid skill folder name: \"a/b\"");
  // The message quotes the name as it stands after trimming, ".." without the blanks.
  EXPECT_EQ(rejection("create_user_skill", {{"dirName", " .. "}, {"content", "x"}}),
            "Invalid skill folder name: \"..\"");

  const json saved = value("save_skill_content", {{"id", id}, {"content", "---\nname: Notes\n---\nNew body"}});
  EXPECT_EQ(saved["cached_instructions"], "New body");
  // The same id shows that the save updated the existing row instead of adding a second one.
  EXPECT_EQ(saved["id"], id);
  EXPECT_FALSE(fs::exists(user_root / "notes" / "SKILL.md.tmp"));
  EXPECT_EQ(value("read_skill_content", {{"id", id}}), "---\nname: Notes\n---\nNew body");

  value("delete_skill", {{"id", id}});
  EXPECT_FALSE(fs::exists(user_root / "notes"));
  // The trash lies beside the skills folder, not inside it, and holds exactly the one folder
  // deleted above.
  EXPECT_EQ(std::distance(fs::directory_iterator(user_root.parent_path() / "skills-trash"), fs::directory_iterator()),
            1);
  // A deleted skill reads as null through get_skill, while the commands that need a live row
  // reject it.
  EXPECT_EQ(value("get_skill", {{"id", id}}), nullptr);
  EXPECT_EQ(rejection("read_skill_content", {{"id", id}}), "Skill not found");
  EXPECT_EQ(rejection("delete_skill", {{"id", id}}), "Skill not found");
}

TEST_F(SkillCommandTest, RowCommandsTouchOnlyLiveRowsAndKeepTheSwitch) {
  const std::string id = user_skill("a", "Alpha")["id"];
  // This row is made and deleted straight through the database layer, which leaves a tombstone
  // without any folder.
  models::CreateSkillRequest req;
  req.name = "Gone";
  req.source = "claude";
  req.path = "gone";
  const std::string gone = db::create_skill(*state->db, req).id;
  db::delete_skill(*state->db, gone);
  // Reads the raw row, because the commands no longer show a tombstone. The value joins updated_at
  // and the switch, so a change to either is noticed; COALESCE is needed since joining with a NULL
  // would make the whole value NULL.
  const auto stamp = [&](const std::string& skill) {
    auto c = state->db->main().acquire();
    auto st = c->query("SELECT updated_at || ':' || COALESCE(is_enabled, 'null') FROM skills WHERE id = ?", skill);
    st.step();
    return st.get<std::string>(0);
  };
  const std::string gone_before = stamp(gone);

  EXPECT_EQ(value("toggle_skill", {{"id", id}})["is_enabled"], false);
  EXPECT_EQ(rejection("toggle_skill", {{"id", gone}}), "Skill not found");
  // The list holds the tombstone and the live id twice: neither may fail the command, and the
  // tombstone must come out unchanged.
  value("set_skills_enabled", {{"ids", {gone, id, id}}, {"enabled", true}});
  // Leaves the live skill switched off, which is the value that the edit without a switch has to
  // keep further down.
  value("set_all_skills_enabled", {{"enabled", false}});
  EXPECT_EQ(rejection("update_skill",
                      {{"id", gone}, {"req", {{"name", "Gone"}, {"source", "claude"}, {"path", "gone"}}}}),
            "Skill not found");
  EXPECT_EQ(stamp(gone), gone_before);

  // An edit without the switch leaves it as the user set it; with it, it follows.
  json upd = value("update_skill", {{"id", id}, {"req", {{"name", "Alpha"}, {"source", "user"}, {"path", "a"}}}});
  EXPECT_EQ(upd["is_enabled"], false);
  upd = value("update_skill",
              {{"id", id}, {"req", {{"name", "Alpha"}, {"source", "user"}, {"path", "a"}, {"is_enabled", true}}}});
  EXPECT_EQ(upd["is_enabled"], true);
  EXPECT_EQ(upd["local_path"], (user_root / "a").string());

  // A row whose folder does not exist has no local_path, and saving to it is refused without
  // creating the folder.
  const json made = value("create_skill", {{"req", {{"name", "Row"}, {"source", "user"}, {"path", "nowhere"}}}});
  EXPECT_EQ(made["local_path"], nullptr);
  EXPECT_EQ(rejection("save_skill_content", {{"id", made["id"]}, {"content", "x"}}),
            "This skill's files are not on this device yet");
  EXPECT_FALSE(fs::exists(user_root / "nowhere"));
}

TEST_F(SkillCommandTest, DeleteKeepsTheFolderWhenTheRowCannotGo) {
  const std::string id = user_skill("keep", "Keep")["id"];
  // The trigger aborts the update that would set the tombstone, after the folder has already gone
  // to the trash. The command must then move the folder back and pass on the database's own
  // message.
  state->db->main().execute(
      "CREATE TRIGGER no_tombstone BEFORE UPDATE OF deleted_at ON skills BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(rejection("delete_skill", {{"id", id}}), "refused");
  EXPECT_TRUE(fs::exists(user_root / "keep" / "SKILL.md"));
  EXPECT_NE(value("get_skill", {{"id", id}}), nullptr);
}

// A save or delete that could not record everything says so instead of answering success.
TEST_F(SkillCommandTest, SaveAndDeleteReportWhatTheyCouldNotRecord) {
  user_skill("one", "One");
  const std::string two = user_skill("two", "Two")["id"];
  // The file of "two" now claims the name of "one", so the reconcile cannot record it. The command
  // reports this, and the row still says "Two".
  EXPECT_EQ(rejection("save_skill_content", {{"id", two}, {"content", "---\nname: One\n---\nTaken name"}}),
            "The skill was saved but could not be indexed (is its name already used?)");
  EXPECT_EQ(value("get_skill", {{"id", two}})["name"], "Two");

  // This trigger sits in the local database, so the tombstone in the main one succeeds and only
  // the clearing of the local hash fails. The command is rejected although the skill is already
  // gone, as the null below shows.
  state->db->local().execute(
      "CREATE TRIGGER refuse_forget BEFORE DELETE ON skill_local_state BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(rejection("delete_skill", {{"id", two}}), "refused");
  EXPECT_EQ(value("get_skill", {{"id", two}}), nullptr);
}

TEST_F(SkillCommandTest, SourcesAreListedAndSwitched) {
  json sources = value("get_skill_sources");
  // The user source comes first, followed by the external ones, with claude at index 1.
  ASSERT_EQ(sources.size(), 3u);
  // The whole object is compared, so a field added to the answer makes this fail. The exists value
  // is taken from the disk, as the user folder need not have been created yet.
  EXPECT_EQ(sources[0], (json{{"source", "user"},
                              {"path", user_root.string()},
                              {"enabled", true},
                              {"always_on", true},
                              {"exists", fs::exists(user_root)},
                              {"synced", true}}));
  EXPECT_EQ(sources[1]["path"], (dir.path() / "home" / ".claude/skills").string());
  // No setting has been stored yet, so this is the default for an external source.
  EXPECT_EQ(sources[1]["enabled"], true);
  EXPECT_EQ(rejection("set_skill_source_enabled", {{"source", "user"}, {"enabled", false}}),
            "Unknown skill source: user");
  value("set_skill_source_enabled", {{"source", "claude"}, {"enabled", false}});
  EXPECT_EQ(value("get_skill_sources")[1]["enabled"], false);

  EXPECT_EQ(rejection("open_skills_directory", {{"source", "builtin"}}), "Builtin skills ship inside the app");
  EXPECT_EQ(rejection("open_skills_directory", {{"source", "nope"}}), "Unknown skill source: nope");
  invoke("open_skills_directory", {{"source", "agents"}});  // no file manager here: only the folder counts
  EXPECT_TRUE(fs::is_directory(dir.path() / "home" / ".agents/skills"));

  // Placed in the source that is still on, since claude was switched off above; the scan then has
  // to pick it up.
  write(dir.path() / "home" / ".agents/skills" / "ext" / "SKILL.md", "---\nname: Ext\n---\nx");
  const json listed = value("scan_skills");
  const auto ext = std::find_if(listed.begin(), listed.end(), [](const json& s) { return s["name"] == "Ext"; });
  ASSERT_NE(ext, listed.end());
  EXPECT_EQ(rejection("delete_skill", {{"id", (*ext)["id"]}}),
            "Skills from the 'agents' source cannot be deleted from LumaDrift");
  EXPECT_EQ(rejection("save_skill_content", {{"id", (*ext)["id"]}, {"content", "x"}}),
            "Only LumaDrift's own skills can be edited here");
  // External skills can be read through the commands even though deleting and saving them is
  // refused.
  EXPECT_EQ(value("read_skill_content", {{"id", (*ext)["id"]}}), "---\nname: Ext\n---\nx");
}

// A whole turn: the conversation enables a user skill made through the commands; the model's first
// reply calls the skill tool and its second request carries the skill's content.
TEST_F(SkillCommandTest, AModelLoadsAUserSkillInATurn) {
  const std::string id = user_skill("deploy", "deploy", "Run make release.")["id"];
  // Added after the skill was recorded, and still expected in the resource list that the model
  // receives at the end.
  write(user_root / "deploy" / "notes.md", "n");
  const std::string conversation = value("create_conversation", {{"req", {{"title", "chat"}}}})["id"];
  value("update_conversation_settings", {{"conversationId", conversation}, {"req", {{"enabled_skill_ids", {id}}}}});

  llm::testing::FakeProvider fake;
  // The replies are served in order: the first request is answered with a call of the skill tool,
  // the second with plain text that ends the turn.
  fake.reply(llm::testing::streamed_tool_call("call_1", "skill", {{"name", "deploy"}}));
  fake.reply(llm::testing::streamed_text("done"));

  // The locator below captures roots by reference, so roots has to live as long as the turn that
  // may call it.
  const auto roots = skills::SkillRoots::from_paths(app.paths());
  auto turn =
      chat::assemble_turn(*state->db, chat::AssemblyInput{.conversation_id = conversation,
                                                          .route = {.provider_type = "custom_openai", .model_id = "m"},
                                                          .skill_locator =
                                                              [&](std::string_view source, std::string_view path) {
                                                                return roots.local_skill_md(source, path);
                                                              },
                                                          .approvals = state->approvals,
                                                          .session_grants = state->session_grants,
                                                          .emit = [](std::string_view, const json&) {}});
  // One enabled skill gives one entry, and with it the skill tool is set; the null check comes
  // before the agent is built from this config.
  ASSERT_EQ(turn.tools.skills.size(), 1u);
  ASSERT_NE(turn.config.skill_tool, nullptr);
  llm::Agent agent = create_custom_openai_chat_completions_agent("k", fake.url(""), "m", turn.config);
  // The lease registers a running generation for this conversation, and the run takes both its
  // token and the lease itself.
  auto lease = std::make_shared<GenerationRegistry::Lease>(
      GenerationRegistry::try_start(state->active_generations, conversation));
  // The message is stored before the run because the context needs its id; the text matches the
  // one handed to the model.
  const auto user =
      db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "ship", {}});
  AgentStreamContext ctx;
  ctx.conversation_id = conversation;
  ctx.user_content = "ship";
  ctx.user_message_id = user.id;
  ctx.model_id = "m";
  ctx.provider_type = "custom_openai";
  ctx.mcp_tool_servers = std::make_shared<const McpToolServers>();
  run_agent_stream(TurnEnv{[](std::string_view, const json&) {}, AppDirs::from(app.paths())}, *state, std::move(agent),
                   {ChatMessage{"user", "ship", {}, {}}}, ctx, lease->token(), lease);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string description;
  const json first = requests[0].json();
  // The tool is looked up by name, so its place among the offered tools does not matter. If it is
  // missing, description stays empty and the next check fails.
  for (const auto& tool : first["tools"])
    if (tool["function"]["name"] == "skill") description = tool["function"]["description"];
  EXPECT_NE(description.find("<skill name=\"deploy\">deploy</skill>"), std::string::npos) << description;
  // The last message of the second request is the tool's result, which shows that the skill's text
  // went back to the model.
  const json last = requests[1].json()["messages"].back();
  EXPECT_EQ(last["role"], "tool");
  // The text is compared exactly: the front matter is gone, the folder is given as a full path,
  // and notes.md is listed as a resource while SKILL.md itself is not.
  EXPECT_EQ(last["content"], "<skill_content name=\"deploy\">\nRun make release.\n\nSkill directory: " +
                                 (user_root / "deploy").string() +
                                 "\nRelative paths in this skill are relative to the skill directory.\n\n"
                                 "<skill_resources>\n  <file>notes.md</file>\n</skill_resources>\n</skill_content>");
}

}  // namespace
}  // namespace lumadrift::app
