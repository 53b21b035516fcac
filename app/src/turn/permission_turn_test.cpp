// A whole chat turn through the permission gate: a loopback model calls the shell, write and
// ask_user tools; the gate asks; the test answers through the commands as the page does (allow
// once, allow for the session with remember, deny, an ask_user answer), and each outcome reaches
// the model in its next request.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/tools/bash_session_manager.h"
#include "app/config/app_config.h"
#include "app/src/agent/agent_builder.h"
#include "app/src/agent/ask_user.h"
#include "app/src/commands/dispatcher.h"
#include "app/src/db/conversation_settings.h"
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

// Puts the app, its state, the question broker and a scripted model in one process. Events go to
// emitted, where the test waits for a question, and answers go back through command, so both
// directions take the route the page uses.
class PermissionTurnTest : public ::testing::Test {
 protected:
  // The comma expression sets XDG_DATA_HOME before headless_app runs, so the app's data paths
  // resolve inside the temporary directory and not in the user's own.
  PermissionTurnTest()
      : app((::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1),
             shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr}))) {
    state = testing::turn_state(dir);
    state->session_grants = std::make_shared<SessionGrantsMap>();
    // Commands reach state and broker through the app, so both must be managed before the first
    // command is run. They are the same objects that the tests hand to the gate and the prompter.
    app.manage(state);
    broker = std::make_shared<AskUserBroker>(emitter());
    app.manage(broker);
    conversation = db::create_conversation(*state->db, models::CreateConversationRequest{std::nullopt, "chat"}).id;
    fs::create_directories(workspace);
  }

  EventEmitter emitter() { return emitted.emitter(); }
  // Counts from 1: wait_for(name, 1) returns the first event of that name.
  json wait_for(const std::string& name, size_t nth) { return emitted.wait_for(name, nth); }
  // Runs the registered command entry itself, so argument parsing and its errors are part of what
  // is tested. The name must be registered, since the entry is used without a check.
  json command(const std::string& name, json args) {
    const CommandEntry* entry = find_command(name);
    CommandCall call(*entry, app, std::make_shared<const json>(std::move(args)), "main");
    return run_command(*entry, call);
  }
  // The text of the tool result the model received in request `n` (0-based).
  std::string tool_result_in(size_t n) { return testing::tool_result_in(fake, n); }

  // Declared first because the initialisers of workspace and app take their paths from it, and
  // members are built in declaration order.
  testing::TempDbDir dir;
  fs::path workspace = dir.path() / "ws";
  shell::AppHandle app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<AskUserBroker> broker;
  FakeProvider fake;
  std::string conversation;
  testing::EmittedEvents emitted;
};

TEST_F(PermissionTurnTest, EveryAnswerReachesTheModel) {
  // The fake model hands out these replies in order, one for each request. Request 0 holds only
  // the user's text, and request n holds the result of call n, which is why the checks at the end
  // use the call's own number.
  fake.reply(llm::testing::streamed_tool_call("call_1", "bash", {{"command", "touch once.txt"}}));
  fake.reply(llm::testing::streamed_tool_call("call_2", "write",
                                              {{"path", (workspace / "w.txt").string()}, {"content", "x"}}));
  fake.reply(llm::testing::streamed_tool_call("call_3", "bash", {{"command", "touch session.txt"}}));
  fake.reply(llm::testing::streamed_tool_call("call_4", "bash", {{"command", "touch granted.txt"}}));
  fake.reply(llm::testing::streamed_tool_call(
      "call_5", "ask_user",
      {{"questions", json::array({{{"id", "db"},
                                   {"question", "Which database?"},
                                   {"options", json::array({{{"label", "SQLite"}}, {{"label", "Postgres"}}})}}})}}));
  fake.reply(llm::testing::streamed_text("done"));

  // Registers the conversation as generating. The lease goes to the stream run, and its token lets
  // the run and the open questions be cancelled.
  auto lease = std::make_shared<GenerationRegistry::Lease>(
      GenerationRegistry::try_start(state->active_generations, conversation));
  GateEnvironment env;
  env.workspace = workspace;
  // The gate shares the grants and approvals of state. With maps of its own, resolve_permission
  // would look in state and find no request to answer.
  auto gate = PermissionGate::with_environment(conversation, PermissionMode::Ask, state->session_grants,
                                               state->approvals, emitter(), std::move(env));
  // A store in the temporary directory keeps remembered grants away from the user's own file, and
  // the test can count its rows afterwards.
  const agent::permission_store::PersistentGrantStore store(dir.path() / "permission_grants.db");
  gate->set_remembered_store_for_test(store);

  AgentConfig config;
  config.enable_bash = true;
  config.enable_write = true;
  config.bash_working_directory = workspace.string();
  config.project_root = workspace.string();
  // Uses the broker that the app manages, so resolve_ask_user finds the question this prompter
  // opens.
  config.ask_user_prompter = std::make_shared<TurnAskUser>(conversation, broker, lease->token());
  config.permission_gate = std::make_shared<PermissionHook>(gate);
  llm::Agent agent = create_custom_openai_chat_completions_agent("k", fake.url(""), "m", config);

  const auto user =
      db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "go", {}});
  AgentStreamContext ctx;
  ctx.conversation_id = conversation;
  ctx.user_content = "go";
  ctx.user_message_id = user.id;
  ctx.model_id = "m";
  ctx.provider_type = "custom_openai";
  ctx.mcp_tool_servers = std::make_shared<const McpToolServers>();
  // The turn blocks whenever it waits for an answer, and the answers come from the test's thread,
  // so it needs a thread of its own. The lambda captures locals by reference, which is why it is
  // joined before they go out of scope.
  std::thread turn([&] {
    run_agent_stream(TurnEnv{emitter(), AppDirs::from(app.paths())}, *state, std::move(agent),
                     {ChatMessage{"user", "go", {}, {}}}, ctx, lease->token(), lease);
  });

  // Waits for the nth permission event and answers with the id from it, since ids are not known in
  // advance. The command returns true when it settled an open request.
  auto answer = [&](size_t nth, const std::string& decision, bool remember) {
    const json request = wait_for("permission-requested", nth);
    return command("resolve_permission",
                   {{"request",
                     {{"requestId", request["request_id"]}, {"decision", decision}, {"remember", remember}}}});
  };
  EXPECT_EQ(answer(1, "allow-once", false), true);
  EXPECT_EQ(answer(2, "deny", false), true);
  // Read apart from the helper to see what the page is offered: the kind of grant and a non-null
  // remember entry, which the answer below makes use of.
  const json third = wait_for("permission-requested", 3);
  EXPECT_EQ(third["grant"]["kind"], "bash");
  EXPECT_NE(third["remember"], nullptr);
  // Sends the request as an array, with id, decision and remember by position. The command has to
  // take this form as well as the object used above.
  EXPECT_EQ(command("resolve_permission", {{"request", json::array({third["request_id"], "allow-session", true})}}),
            true);
  // The fourth call is covered by the session grant: the next question is the ask_user one.
  const json asked = wait_for("ask-user-requested", 1);
  EXPECT_EQ(asked["conversation_id"], conversation);
  EXPECT_EQ(asked["questions"][0]["options"][1]["label"], "Postgres");
  // The options came without ids, so they are numbered from o1: o1 is SQLite and o2 is Postgres.
  // The model is later shown the label and not the number.
  EXPECT_EQ(command("resolve_ask_user", {{"requestId", asked["request_id"]},
                                         {"action", "submit"},
                                         {"answers", json::array({{{"question_id", "db"}, {"selected", {"o2"}}}})}}),
            true);
  // The question was settled by the answer before, so a second one finds nothing open and returns
  // false.
  EXPECT_EQ(command("resolve_ask_user", {{"requestId", asked["request_id"]}, {"action", "submit"}}), false);
  // The files and the later requests are complete only once the turn has ended.
  turn.join();

  // The files show which calls really ran: the denied write left nothing behind, while the three
  // shell calls each created theirs.
  EXPECT_TRUE(fs::exists(workspace / "once.txt"));
  EXPECT_FALSE(fs::exists(workspace / "w.txt"));
  EXPECT_TRUE(fs::exists(workspace / "session.txt"));
  EXPECT_TRUE(fs::exists(workspace / "granted.txt"));
  // A denial does not end the turn. It goes to the model as the result of call 2, and the model
  // carries on with call 3.
  EXPECT_EQ(tool_result_in(2), "Permission denied: User denied this tool call");
  EXPECT_EQ(tool_result_in(1).find("Permission denied"), std::string::npos) << tool_result_in(1);
  EXPECT_EQ(tool_result_in(3).find("Permission denied"), std::string::npos);
  EXPECT_EQ(tool_result_in(4).find("Permission denied"), std::string::npos);
  EXPECT_NE(tool_result_in(5).find(R"("selected":["Postgres"])"), std::string::npos) << tool_result_in(5);
  // Only the third answer asked to be remembered, so the rows in the store come from it.
  EXPECT_GT(store.count(), 0u);
  // Four calls needed permission but only three asked, because the session grant from the third
  // covered the fourth.
  EXPECT_EQ(emitted.count("permission-requested"), 3u);
  // An answer given through the command sends no closing event, in contrast to a question closed
  // by stopping the turn.
  EXPECT_EQ(emitted.count("ask-user-resolved"), 0u);
}

// A call whose argument text is not one JSON object reaches neither the prompt nor the tool: the gate
// reads fields by key, so a text another reader takes differently (values by position) would run
// what nobody was asked about.
TEST_F(PermissionTurnTest, ArgumentsThatAreNotOneObjectRunNothing) {
  // Assembles the streamed reply by hand so that the argument text reaches the agent exactly as
  // written; the helper in the other test is given an object. The first chunk carries the call,
  // the second ends the message with the reason tool_calls, and the last closes the stream.
  auto raw_call = [](const std::string& id, const std::string& arguments) {
    const json call = {
        {"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", "bash"}, {"arguments", arguments}}}};
    return llm::testing::FakeReply{200,
                                   "text/event-stream",
                                   {llm::testing::completion_chunk({{"tool_calls", json::array({call})}}),
                                    llm::testing::completion_chunk(json::object(), "tool_calls"), "data: [DONE]\n\n"},
                                   false,
                                   false,
                                   {}};
  };
  // Each text is valid JSON but not an object: an array with a string, an array around an object,
  // and a bare string. The commands inside would each create a file of their own, so a run would
  // show which form got through.
  const std::vector<std::string> texts = {R"(["touch array.txt"])", R"([{"command":"touch nested.txt"}])",
                                          R"("touch string.txt")"};
  for (size_t i = 0; i < texts.size(); ++i) fake.reply(raw_call("call_" + std::to_string(i), texts[i]));
  fake.reply(llm::testing::streamed_text("done"));

  auto lease = std::make_shared<GenerationRegistry::Lease>(
      GenerationRegistry::try_start(state->active_generations, conversation));
  GateEnvironment env;
  env.workspace = workspace;
  auto gate = PermissionGate::with_environment(conversation, PermissionMode::Ask, state->session_grants,
                                               state->approvals, emitter(), std::move(env));
  // No remembered store is given, so an earlier grant cannot play a part in the outcome.
  gate->set_remembered_store_for_test(std::nullopt);
  AgentConfig config;
  config.enable_bash = true;
  config.bash_working_directory = workspace.string();
  config.project_root = workspace.string();
  config.permission_gate = std::make_shared<PermissionHook>(gate);
  llm::Agent agent = create_custom_openai_chat_completions_agent("k", fake.url(""), "m", config);
  const auto user =
      db::create_message(*state->db, models::CreateMessageRequest{conversation, {}, "user", {}, "go", {}});
  AgentStreamContext ctx;
  ctx.conversation_id = conversation;
  ctx.user_content = "go";
  ctx.user_message_id = user.id;
  ctx.model_id = "m";
  ctx.provider_type = "custom_openai";
  ctx.mcp_tool_servers = std::make_shared<const McpToolServers>();
  // Runs on the test's own thread, since no question is expected and nobody has to answer
  // meanwhile.
  run_agent_stream(TurnEnv{emitter(), AppDirs::from(app.paths())}, *state, std::move(agent),
                   {ChatMessage{"user", "go", {}, {}}}, ctx, lease->token(), lease);

  for (const char* file : {"array.txt", "nested.txt", "string.txt"}) EXPECT_FALSE(fs::exists(workspace / file)) << file;
  // Request 0 precedes the first call, so the three refusals are in requests 1 to 3. Each must
  // name the arguments as the cause, which tells it apart from a user's denial.
  for (size_t i = 1; i <= texts.size(); ++i)
    EXPECT_TRUE(tool_result_in(i).starts_with("Permission denied: tool arguments")) << tool_result_in(i);
  EXPECT_EQ(emitted.count("permission-requested"), 0u);
}

// Drives the prompter directly, without a model or a turn, because only the cancelling of an open
// question matters here.
TEST_F(PermissionTurnTest, StoppingClosesAnOpenQuestion) {
  runtime::CancellationToken stop;
  TurnAskUser prompter(conversation, broker, stop);
  const auto questions =
      agent::ask_user::parse_request({{"questions", json::array({{{"id", "a"}, {"question", "A?"}}})}});
  // The prompt blocks until it is answered or cancelled, so it waits on a second thread while this
  // one stops it.
  std::thread asking([&] { EXPECT_EQ(prompter.prompt({questions}).kind, agent::AskUserOutcome::Kind::Cancelled); });
  // Waiting for the event makes sure the question is open before the stop; cancelling earlier
  // would test a different case.
  const json asked = wait_for("ask-user-requested", 1);
  stop.cancel();
  asking.join();
  // Here the closing event is sent, with the id of the question, so the page can take down a
  // prompt that nobody answered.
  EXPECT_EQ(wait_for("ask-user-resolved", 1), json({{"request_id", asked["request_id"]}}));
  // A late answer is not an error: the command returns false because the question is gone, and the
  // broker must keep no entry for it.
  EXPECT_EQ(command("resolve_ask_user", {{"requestId", asked["request_id"]}, {"action", "decline"}}), false);
  EXPECT_EQ(broker->open_count(), 0u);
}

TEST_F(PermissionTurnTest, CommandErrors) {
  // Turns the exception into its text, so a command that wrongly succeeds shows up as "no error"
  // in the failed comparison.
  auto error = [&](const std::string& name, json args) -> std::string {
    try {
      command(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  // Decisions are matched by exact case: "deny" is known and "Deny" is not.
  EXPECT_EQ(error("resolve_permission", {{"request", {{"requestId", "r"}, {"decision", "Deny"}}}}),
            "Unknown permission decision: Deny");
  // An explicit null for remember is refused, although the field may be left out, as the
  // two-element array further down shows.
  EXPECT_NE(error("resolve_permission",
                  {{"request", {{"requestId", "r"}, {"decision", "deny"}, {"remember", nullptr}}}})
                .find("invalid type: null"),
            std::string::npos);
  // In the array form the decision is required, so an array with only the id is too short.
  EXPECT_NE(error("resolve_permission", {{"request", json::array({"r"})}}).find("invalid length"), std::string::npos);
  // A well-formed answer to an unknown request gives false and does not throw, which keeps a late
  // click apart from a malformed call.
  EXPECT_EQ(command("resolve_permission", {{"request", json::array({"r", "deny"})}}), false);
  EXPECT_EQ(error("resolve_ask_user", {{"requestId", "r"}, {"action", "maybe"}}), "Unknown ask_user action: maybe");
}

// An Auto-mode turn keeps its mode only when the conversation's model answers the judge's capability
// check with a verdict; a model that cannot judge, or whose check is still running, leaves the turn
// asking.
TEST_F(PermissionTurnTest, AutoModeTurnsGetAJudgeOnlyWhenTheModelCanJudge) {
  // Stores Auto as the conversation's own mode, so a gate that comes out as Ask has been lowered
  // by the judge check and not by the setting.
  models::UpdateConversationSettingsRequest pin;
  pin.permission_mode = models::PermissionMode::Auto;
  db::update_conversation_settings(*state->db, conversation, pin);
  // The first reply is a readable verdict. That it denies does not matter, because the check asks
  // whether the model can judge and not what it decides. The second is plain prose, which leaves
  // the turn in Ask without a judge.
  struct Case {
    std::string reply;
    PermissionMode mode;
    bool judged;
  } cases[] = {
      {R"({"risk_level":"high","user_authorization":"unknown","outcome":"deny","rationale":"Deletes outside."})",
       PermissionMode::Auto, true},
      {"I would rather not say.", PermissionMode::Ask, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeProvider judge_model;  // its own address, so the capability check is not answered from memory
    // Queues four replies because the check may send more than one request; the test only requires
    // that at least one arrived.
    for (int i = 0; i < 4; ++i) judge_model.reply(llm::testing::streamed_text(c.reply));
    // Reports no sandbox backend, so the outcome does not depend on what the machine running the
    // test has installed.
    chat::TurnGateInput in{.conversation_id = conversation,
                           .project_root = workspace,
                           .approvals = state->approvals,
                           .session_grants = state->session_grants,
                           .emit = emitter(),
                           .detect_backend = [] { return std::optional<agent::sandbox::SandboxBackend>(); },
                           .judge = JudgeTurnInput{ProviderJudge("custom_openai", "m", "k", judge_model.url(""),
                                                                 "chat_completions"),
                                                   conversation,
                                                   "u1",
                                                   "tidy the workspace",
                                                   {},
                                                   {}}};
    // The first turn does not wait for the check: it asks while the check runs beside it, and the
    // next turn finds the answer.
    EXPECT_EQ(chat::prepare_turn_gate(*state->db, in).mode, PermissionMode::Ask);
    // Asks for the same judge's eligibility and returns once it is known, so the second gate below
    // does not race the check that the first one started.
    auto_review::eligibility_for(std::make_shared<ProviderJudge>(in.judge->own), {});
    // Same input as the first call, so a different mode can only come from the check's finished
    // result.
    const chat::TurnGate gate = chat::prepare_turn_gate(*state->db, in);
    EXPECT_EQ(gate.mode, c.mode);
    // Mode and judge must agree: a gate in Auto has a judge, and one lowered to Ask has none.
    EXPECT_EQ(gate.gate->judge() != nullptr, c.judged);
    EXPECT_GE(judge_model.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace lumadrift::app
