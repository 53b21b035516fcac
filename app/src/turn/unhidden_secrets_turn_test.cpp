// A whole chat turn on the Landlock backend, which cannot hide files inside the workspace: a
// loopback model runs commands in the real sandbox; the gate asks once, naming the workspace's
// secrets files, before a command may read them, and the test answers through the command the page
// uses.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/sandbox/landlock.h"
#include "agent-core/src/tools/bash.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/config/app_config.h"
#include "app/src/agent/agent_builder.h"
#include "app/src/commands/dispatcher.h"
#include "app/src/db/conversations.h"
#include "app/src/db/messages.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/permission/permission.h"
#include "app/src/state/app_state.h"
#include "app/src/turn/stream_run.h"
#include "app/src/turn/testing/emitted_events.h"
#include "app/src/turn/testing/turn_app.h"
#include "app/src/turn/turn_permission.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using llm::testing::FakeProvider;
using nlohmann::json;
using namespace std::chrono_literals;

// Reads the raw bytes, whitespace included, so comparisons are exact. A file that can't be opened
// gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Joins a scripted model, real application state and a real bash session manager, so a question
// raised by the gate travels as an emitted event and its answer comes back through the command
// dispatcher. run_turn drives the turn on a second thread while the test plays the user on its
// own.
class UnhiddenSecretsTurnTest : public ::testing::Test {
 protected:
  // The comma operator makes setenv run before headless_app, so the variable already points into
  // the temporary folder when the app is created. This also relies on dir being declared before
  // app, since members are initialised in declaration order.
  UnhiddenSecretsTurnTest()
      : app((::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1),
             shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr}))) {
    state = testing::turn_state(dir);
    state->session_grants = std::make_shared<SessionGrantsMap>();
    app.manage(state);
    conversation = db::create_conversation(*state->db, models::CreateConversationRequest{std::nullopt, "chat"}).id;
    fs::create_directories(workspace);
  }

  EventEmitter emitter() { return emitted.emitter(); }
  json wait_for(const std::string& name, size_t nth) { return emitted.wait_for(name, nth); }
  size_t count(const std::string& name) { return emitted.count(name); }
  // Answers a question through the registered resolve_permission command. The event spells the id
  // request_id while the command's argument is requestId, so it is copied across by hand. The
  // result is true only when the command itself returned true.
  bool answer(const json& request, const std::string& decision) {
    const CommandEntry* entry = find_command("resolve_permission");
    json args = {{"request", {{"requestId", request["request_id"]}, {"decision", decision}, {"remember", false}}}};
    CommandCall call(*entry, app, std::make_shared<const json>(std::move(args)), "main");
    return run_command(*entry, call) == true;
  }
  // The number is the model request's position counted from 0. Request 0 comes before any tool has
  // run, so request n carries the result of call_n.
  std::string tool_result_in(size_t n) { return testing::tool_result_in(fake, n); }

  // Runs one turn of the scripted model with the gate and sandbox turn preparation makes on a
  // machine where only the kernel's rules confine commands.
  void run_turn(const std::function<void()>& user) {
    // The lease is shared because the run below receives both its token and the lease itself.
    auto lease = std::make_shared<GenerationRegistry::Lease>(
        GenerationRegistry::try_start(state->active_generations, conversation));
    // No judge is passed, so a conversation in Auto mode would be resolved to Ask. approvals is
    // the registry in state, which the app also manages, and that lets an answer given through the
    // app reach this gate.
    const chat::TurnGate gate = chat::prepare_turn_gate(
        *state->db,
        chat::TurnGateInput{.conversation_id = conversation,
                            .bash = true,
                            .project_root = workspace,
                            .scratch_dir = dir.path() / "scratch",
                            .sessions = sessions,
                            .approvals = state->approvals,
                            .session_grants = state->session_grants,
                            .emit = emitter(),
                            .detect_backend = [] {
                              // Replaces detection, so the backend is Landlock even where the
                              // machine offers another. That kind is what makes prepare_turn_gate
                              // set sandbox_shows_workspace_secrets.
                              return std::optional<agent::sandbox::SandboxBackend>(
                                  agent::sandbox::SandboxBackend{agent::sandbox::SandboxBackend::Kind::Landlock, {}});
                            }});
    // A failed ASSERT returns from run_turn at once, before gate.sandbox is dereferenced below.
    ASSERT_TRUE(gate.sandbox);
    AgentConfig config;
    config.enable_bash = true;
    config.bash_working_directory = workspace.string();
    config.project_root = workspace.string();
    // The same session manager and conversation id were given to the gate, so the agent's shell
    // and the gate refer to the same slot.
    config.bash_session = sessions->session_slot(conversation);
    config = std::move(config).with_bash_sandbox(std::make_shared<const agent::BashSandbox>(*gate.sandbox));
    config.permission_gate = std::make_shared<PermissionHook>(gate.gate);
    llm::Agent agent = create_custom_openai_chat_completions_agent("k", fake.url(""), "m", config);
    const auto message =
        db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "go", {}});
    AgentStreamContext ctx;
    ctx.conversation_id = conversation;
    ctx.user_content = "go";
    ctx.user_message_id = message.id;
    ctx.model_id = "m";
    ctx.provider_type = "custom_openai";
    ctx.mcp_tool_servers = std::make_shared<const McpToolServers>();
    // The turn stops at a question until it is answered, so it needs its own thread while user()
    // answers from this one. The lambda captures locals by reference, so the thread must be joined
    // before run_turn returns.
    std::thread turn([&] {
      run_agent_stream(TurnEnv{emitter(), AppDirs::from(app.paths())}, *state, std::move(agent),
                       {ChatMessage{"user", "go", {}, {}}}, ctx, lease->token(), lease);
    });
    // An exception from user() is turned into a test failure here so that join is still reached;
    // destroying a joinable std::thread would terminate the whole test program.
    try {
      user();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    turn.join();
  }

  // Declaration order matters: workspace is computed from dir, and app is created inside it.
  // Destruction runs in reverse, so the temporary folder outlives everything that uses it.
  testing::TempDbDir dir;
  fs::path workspace = dir.path() / "ws";
  shell::AppHandle app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<agent::BashSessionManager> sessions = std::make_shared<agent::BashSessionManager>();
  FakeProvider fake;
  std::string conversation;
  testing::EmittedEvents emitted;
};

// A workspace without secrets files asks nothing; once a command has made some, the next command
// is asked about, with the files named. After Deny nothing runs; after Allow the command runs, and
// so do the later ones without a question.
TEST_F(UnhiddenSecretsTurnTest, TheUserIsAskedOnceNamingTheFiles) {
  // The commands run under the kernel's real rules, so without Landlock there is nothing to test
  // and the case is skipped.
  if (agent::sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  // Plants three files, of which two should be named later: .env and secrets/.npmrc hold tokens,
  // while the top-level .npmrc holds only a registry address. printf adds no newline, which is why
  // the contents can be compared exactly below.
  const std::string plant =
      "printf 'TOKEN=DECOY-ENV' > .env && mkdir -p secrets && printf '//r.invalid/:_authToken=DECOY-NPM' > "
      "secrets/.npmrc && printf 'registry=https://r.invalid/' > .npmrc && echo planted";
  // One scripted reply answers each model request in order: four commands, then the closing text
  // that ends the turn. Adding or moving a reply shifts the numbers used with tool_result_in.
  fake.reply(llm::testing::streamed_tool_call("call_1", "bash", {{"command", plant}}));
  fake.reply(llm::testing::streamed_tool_call("call_2", "bash", {{"command", "cat .env > denied.txt"}}));
  fake.reply(llm::testing::streamed_tool_call("call_3", "bash", {{"command", "cat .env > copied.txt"}}));
  fake.reply(llm::testing::streamed_tool_call("call_4", "bash", {{"command", "cat secrets/.npmrc"}}));
  fake.reply(llm::testing::streamed_text("done"));
  run_turn([&] {
    // The count starts at 1. The first question is already about the second command, which shows
    // that the planting command ran without one.
    const json first = wait_for("permission-requested", 1);
    EXPECT_EQ(first["subject"], "cat .env > denied.txt");
    EXPECT_EQ(first["warning"]["kind"], "sensitive_read");
    const std::string detail = first["warning"]["detail"];
    // Only the end of the text is checked, so the wording before the file list may change, but the
    // names and their order may not.
    EXPECT_TRUE(detail.ends_with(": .env and secrets/.npmrc")) << detail;
    EXPECT_TRUE(answer(first, "deny"));
    // The refusal covered only the one command, so the next one asks again.
    const json second = wait_for("permission-requested", 2);
    EXPECT_EQ(second["subject"], "cat .env > copied.txt");
    // Although the answer is allow-once with remember set to false, call_4 then runs without a
    // question; the event count at the end checks this.
    EXPECT_TRUE(answer(second, "allow-once"));
  });

  EXPECT_EQ(tool_result_in(1), "planted");
  EXPECT_EQ(tool_result_in(2),
            "Permission denied: The user did not allow commands to run in this workspace, where the sandbox cannot "
            "hide its secrets files (.env and secrets/.npmrc). Do not retry; ask the user how to proceed.");
  // The shell creates a redirect's target before it starts cat, so a missing file shows that the
  // denied command never began.
  EXPECT_FALSE(fs::exists(workspace / "denied.txt"));
  EXPECT_EQ(read_text(workspace / "copied.txt"), "TOKEN=DECOY-ENV");
  EXPECT_EQ(tool_result_in(4), "//r.invalid/:_authToken=DECOY-NPM");
  // Two questions for four commands: none for the planting, one denied, one allowed, and none for
  // the last.
  EXPECT_EQ(count("permission-requested"), 2u);
}

}  // namespace
}  // namespace lumadrift::app
