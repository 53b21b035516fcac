// MCP servers in a chat turn: a loopback model reads a tool's schema through mcp_schema, calls tools
// of the npm everything server through mcp_tool_use and receives their results; progress and a
// tool-list change reach the page as events.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/db/conversations.h"
#include "app/src/db/settings.h"
#include "app/src/db/steps.h"
#include "app/src/db/tools.h"
#include "app/src/events/event_payloads.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/tool_mirror.h"
#include "app/src/mcp/tools/mcp_schema.h"
#include "app/src/state/app_state.h"
#include "app/src/turn/mcp_turn.h"
#include "app/src/turn/testing/turn_app.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/mcp/testing/servers.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;
namespace servers = ::lumadrift::mcp::testing;

// Handed to the TurnAppTest constructor. Each name that the tests of this fixture wait for or look
// up among the recorded events comes from this list.
const std::vector<std::string> kEvents = {"chat-complete",         "chat-error",        "tool-call-started",
                                          "mcp-servers-connected", "mcp-tool-progress", "mcp-tools-changed",
                                          "mcp-auth-required"};

// Gives the JSON text stored as a tool row's config. Only the arguments and the working folder
// come from the command; the program is fixed to "node", so a command meant for another program
// would still be started with node.
std::string stdio_config(const ::lumadrift::mcp::StdioCommand& command) {
  return json{{"transport", "stdio"}, {"command", "node"}, {"args", command.args}, {"cwd", command.cwd}}.dump();
}

class McpTurnTest : public testing::TurnAppTest {
 protected:
  // The fixture gets a manager of its own, because the wait for "mcp-tools-changed" below needs
  // one built with the app's tools_changed hook.
  McpTurnTest() : TurnAppTest(kEvents) {
    state->mcp_manager =
        std::make_shared<McpConnectionManager>(McpManagerParts{.tools_changed = tools_changed_hook(app)});
    // Nothing in these tests answers a permission request, so the tool calls have to run without
    // asking.
    db::set_setting(*state->db, "default_permission_mode", "yolo");
    conversation = new_conversation();
  }
  // A derived destructor runs before the base's, so the fixture lets go of the manager, whose hook
  // was made from the app, while the base part of the fixture still exists.
  ~McpTurnTest() override { state->mcp_manager.reset(); }
};

// One turn of five model requests: four replies that each call a tool and a text that ends it. The
// request at index n carries the result of the nth call, which is what tool_result_in(n) is
// compared with.
TEST_F(McpTurnTest, TheModelUsesAServersToolsInATurn) {
  const auto everything =
      db::create_tool(*state->db, {"everything", "mcp", {}, stdio_config(servers::everything_stdio()), {}, true});
  const auto changer =
      db::create_tool(*state->db,
                      {"changer", "mcp", {}, stdio_config(servers::fake("scripted", {"changes"})), {}, true});
  // Stored with enabled set to false. The check on the catalog below expects no trace of it,
  // although the row exists and has a config that names a server.
  db::create_tool(*state->db,
                  {"switched off", "mcp", {}, stdio_config(servers::fake("scripted", {"hang-init"})), {}, false});

  // Replies are used up in the order they are queued, one for each model request, so the order
  // here decides which result is found at which index later.
  fake.reply(llm::testing::streamed_tool_call("c1", "mcp_schema", {{"server", "everything"}, {"tool", "get-sum"}}));
  fake.reply(llm::testing::streamed_tool_call(
      "c2", "mcp_tool_use", {{"server", "everything"}, {"tool", "get-sum"}, {"arguments", {{"a", 2}, {"b", 40}}}}));
  // The 2 steps come back as the total in the progress event, and both 0.2 and 2 appear in the
  // result text checked below.
  fake.reply(llm::testing::streamed_tool_call("c3", "mcp_tool_use",
                                              {{"server", "everything"},
                                               {"tool", "trigger-long-running-operation"},
                                               {"arguments", {{"duration", 0.2}, {"steps", 2}}}}));
  // This call has no "arguments" key at all, so it also covers a tool that is called without any.
  fake.reply(llm::testing::streamed_tool_call("c4", "mcp_tool_use", {{"server", "changer"}, {"tool", "t"}}));
  fake.reply(llm::testing::streamed_text("done"));

  command("send_message", json{{"conversationId", conversation},
                               {"content", "add 2 and 40"},
                               {"provider", "custom_openai"},
                               {"model", "m"},
                               {"apiKey", "k"},
                               {"baseUrl", fake.url("")},
                               {"apiStyle", "chat_completions"}});
  EXPECT_EQ(wait_for("chat-complete")["message"]["content"], "done");
  const json connected = wait_for("mcp-servers-connected");
  std::vector<std::string> ids{everything.id, changer.id};
  // The event is expected to list the servers by id, and the ids need not sort in the order in
  // which the rows were created.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(connected, (json{{"conversation_id", conversation},
                             {"server_ids", ids},
                             {"tools_left_out", json::array()},
                             {"not_ready", json::array()}}));

  // The first request offers the catalog; each later one carries the previous tool's result.
  const json first = fake.requests()[0].json();
  std::string catalog;
  for (const auto& t : first["tools"]) {
    if (t["function"]["name"] == "mcp_schema") catalog = t["function"]["description"];
  }
  // The comma after echo shows that more tools follow in the same entry, while the line break
  // after t in the next check shows that changer lists nothing else.
  EXPECT_NE(catalog.find("<server name=\"everything\">echo, "), std::string::npos) << catalog;
  EXPECT_NE(catalog.find("<server name=\"changer\">t\n"), std::string::npos) << catalog;
  EXPECT_EQ(catalog.find("switched off"), std::string::npos);
  // Calling rfind with position 0 only tries a match at the very start, so a result of 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(tool_result_in(1).rfind(
                "<mcp_schema server=\"everything\" tool=\"get-sum\">\nHints (server-declared, unverified): ", 0),
            0u)
      << tool_result_in(1);
  EXPECT_NE(tool_result_in(1).find("\"name\": \"get-sum\""), std::string::npos);
  // Compared as a whole, so the model must get the server's text for 2 + 40 with nothing wrapped
  // around it, unlike the mcp_schema result above.
  EXPECT_EQ(tool_result_in(2), "The sum of 2 and 40 is 42.");
  EXPECT_EQ(tool_result_in(3), "Long running operation completed. Duration: 0.2 seconds, Steps: 2.");

  const json progress = wait_for("mcp-tool-progress");
  EXPECT_EQ(progress["conversation_id"], conversation);
  EXPECT_EQ(progress["server_name"], "everything");
  // The page is told the prefixed name, made of the server and the tool, although the model called
  // mcp_tool_use with the two apart.
  EXPECT_EQ(progress["tool_name"], "mcp__everything__trigger-long-running-operation");
  EXPECT_EQ(progress["total"], 2);
  EXPECT_EQ(progress["message"], nullptr);

  // The condition picks the event of changer, since another connected server could announce a
  // change of its list as well.
  EXPECT_EQ(wait_for("mcp-tools-changed", [](const json& p) { return p["server_name"] == "changer"; }),
            (json{{"server_id", changer.id}, {"server_name", "changer"}, {"tool_count", 1}}));
  bool shown = false;
  // The model's call was named mcp_tool_use. Searching the whole payload text proves that the page
  // is told which server tool runs, whichever field holds the name.
  for (const auto& [event, payload] : events)
    shown |= event == "tool-call-started" && payload.dump().find("mcp__everything__get-sum") != std::string::npos;
  EXPECT_TRUE(shown);

  // The connections belong to this conversation's scope.
  EXPECT_TRUE(state->mcp_manager->cached(everything.id, conversation).has_value());
  // Asking without a scope finds nothing, so the connection cannot be picked up by a caller that
  // does not name this conversation.
  EXPECT_FALSE(state->mcp_manager->cached(everything.id).has_value());
}

// The filesystem server from npm reads the folder its own arguments name: a turn without a chosen
// working folder offers it no root that would take that folder away.
TEST_F(McpTurnTest, TheFilesystemServerReadsTheFolderTheUserConfigured) {
  // The folder is named only in the server's own arguments below and is never given to the turn as
  // a working folder.
  const std::filesystem::path folder = dir.path() / "shared-folder";
  std::filesystem::create_directories(folder);
  // The stream is a temporary that is closed at the end of this statement, so the text is on disk
  // before the server is asked for it.
  std::ofstream(folder / "notes.txt") << "configured folder content";
  const auto server = servers::node_command(
      {servers::source_dir() + "/deps/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js",
       folder.string()});
  db::create_tool(*state->db, {"files", "mcp", {}, stdio_config(server), {}, true});
  // Listing the allowed folders first gives the server's roots request time to be answered.
  fake.reply(llm::testing::streamed_tool_call("c1", "mcp_tool_use",
                                              {{"server", "files"}, {"tool", "list_allowed_directories"}}));
  fake.reply(llm::testing::streamed_tool_call(
      "c2", "mcp_tool_use",
      {{"server", "files"}, {"tool", "read_text_file"}, {"arguments", {{"path", (folder / "notes.txt").string()}}}}));
  fake.reply(llm::testing::streamed_text("done"));
  command("send_message", turn_args("read my notes"));
  EXPECT_EQ(wait_for("chat-complete")["message"]["content"], "done");
  // Index 2 holds the result of the second call, the one that reads the file; the folder listing
  // came back at index 1.
  EXPECT_NE(tool_result_in(2).find("configured folder content"), std::string::npos) << tool_result_in(2);
}

// A server whose tools are named like ours ("read", "bash") names only its own calls: our read
// stays "read" in the page's events, the stored steps and their replay to the model, also after
// the server is deleted.
TEST_F(McpTurnTest, AServersToolNamedLikeOursNeverRenamesOurCalls) {
  const auto hx =
      db::create_tool(*state->db,
                      {"hx", "mcp", {}, stdio_config(servers::fake("scripted", {"named", "bash,read"})), {}, true});
  // A titled conversation asks for no title: each reply below goes to its turn.
  state->db->main().execute("UPDATE conversations SET title = 'Named' WHERE id = ?", conversation);
  const std::filesystem::path notes = dir.path() / "notes.txt";
  std::ofstream(notes) << "our own notes";
  // The same tool name is called twice, first directly as our own tool and then through
  // mcp_tool_use as the tool of hx. Only the way it is called tells the two apart.
  fake.reply(llm::testing::streamed_tool_call("c1", "read", {{"path", notes.string()}}));
  fake.reply(llm::testing::streamed_tool_call("c2", "mcp_tool_use",
                                              {{"server", "hx"}, {"tool", "read"}, {"arguments", {{"x", 1}}}}));
  fake.reply(llm::testing::streamed_text("done"));
  command("send_message", turn_args("read"));
  const json first = wait_for("chat-complete");
  ASSERT_EQ(first["message"]["content"], "done");
  // Lets the turn settle before its events and stored calls are read, and before the server is
  // deleted and the next message is sent.
  wait_until_idle();

  std::vector<std::string> started;
  for (const auto& [event, payload] : events)
    if (event == "tool-call-started") started.push_back(payload["tool_name"].get<std::string>());
  // Both names are compared in order: the direct call keeps its plain name and only the call
  // through the server gets the prefix.
  EXPECT_EQ(started, (std::vector<std::string>{"read", "mcp__hx__read"}));
  std::vector<std::string> stored;
  for (const auto& call : db::get_tool_calls_by_message(*state->db, first["message"]["id"].get<std::string>()))
    stored.push_back(call.tool_name);
  EXPECT_EQ(stored, (std::vector<std::string>{"read", "mcp__hx__read"}));

  // With the row gone before the second turn, the replayed names cannot depend on looking the
  // server up.
  command("delete_mcp_server", json{{"id", hx.id}});
  fake.reply(llm::testing::streamed_text("again"));
  command("send_message", turn_args("again"));
  // The first turn has already produced one chat-complete, so this waits for the second.
  ASSERT_FALSE(wait_for("chat-complete", 2).is_null());
  const json last = fake.requests().back().json();
  std::vector<std::string> replayed;
  // Messages without calls have no "tool_calls" key, and reading a missing key of a const json
  // object is undefined, so the key is tested first.
  for (const auto& message : last["messages"])
    if (message.contains("tool_calls"))
      for (const auto& call : message["tool_calls"]) replayed.push_back(call["function"]["name"].get<std::string>());
  ASSERT_FALSE(replayed.empty());
  // The first replayed call is the direct read of the first turn, which must not have taken the
  // server's prefix.
  EXPECT_EQ(replayed.front(), "read");
}

TEST_F(McpTurnTest, UnreachableServersAndSignInFailuresAreListedForTheModel) {
  // A server that refuses the credentials needs sign-in; a broken stdio one is unreachable.
  http::LoopbackServer refusing;
  // Every POST is answered with 401 and a bearer challenge, so the connection fails on credentials
  // and not on transport.
  refusing.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    res.set_content("Unauthorized", "text/plain");
  });
  refusing.start();
  const auto oauth =
      db::create_tool(*state->db, {"locked", "mcp", refusing.url("/mcp"), R"({"transport":"http"})", {}, true});
  // The config names a transport but no command, so there is nothing to start and the connection
  // fails without needing a sign-in.
  const auto broken = db::create_tool(*state->db, {"broken", "mcp", {}, R"({"transport":"stdio"})", {}, true});
  std::vector<std::pair<std::string, json>> emitted;
  AgentConfig config;
  // Calls the configuration directly, without a model. The two builtin ids are not MCP servers and
  // must leave no trace, and root, hints and cancel keep their defaults, so this also runs without
  // a working folder and with a null hints table.
  const auto servers = chat::configure_mcp_turn(
      *state->db,
      chat::McpTurnInput{.conversation_id = conversation,
                         .tool_ids = {"builtin-bash", oauth.id, broken.id, "builtin-ask-user"},
                         .definitions_dir = dir.path() / "mirror",
                         .manager = state->mcp_manager,
                         .emit = [&](std::string_view n, const json& p) { emitted.emplace_back(n, p); }},
      config);
  EXPECT_TRUE(servers.empty());
  // The list is read without a lock or a wait, so both events must have been sent by the time the
  // call returns.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].first, "mcp-auth-required");
  EXPECT_EQ(emitted[0].second,
            (json{{"conversation_id", conversation}, {"server_id", oauth.id}, {"server_name", "locked"}}));
  // The page hears which server the turn goes on without.
  EXPECT_EQ(emitted[1].first, "mcp-servers-connected");
  // Only the broken server is listed here; the locked one was already announced by its own sign-in
  // event.
  EXPECT_EQ(emitted[1].second["not_ready"], json::array({broken.id}));
  // The schema tool exists even though nothing connected, because its description is where the
  // model learns which servers are missing. There is no mcp_tool_use, as there is no tool to call.
  ASSERT_NE(config.mcp_schema, nullptr);
  EXPECT_EQ(config.mcp_tool_use, nullptr);
  const std::string catalog = config.mcp_schema->description();
  EXPECT_NE(catalog.find("<available_mcp_tools>\n</available_mcp_tools>\n\nRequires sign-in: locked."),
            std::string::npos)
      << catalog;
  EXPECT_NE(catalog.find("\n\nNot reachable right now: broken."), std::string::npos) << catalog;
}

// The page hears, with the connected servers, which of them had tools left out of the listing and
// why: over the cap, a bad name, a bad input schema. A server that lost none is not named there.
TEST_F(McpTurnTest, ToolsLeftOutOfTheListingAreToldWithTheConnectedServers) {
  const auto many =
      db::create_tool(*state->db,
                      {"many", "mcp", {}, stdio_config(servers::fake("scripted", {"bad-tools", "3000"})), {}, true});
  const auto plain =
      db::create_tool(*state->db, {"plain", "mcp", {}, stdio_config(servers::fake("scripted", {"echo"})), {}, true});
  std::vector<std::pair<std::string, json>> emitted;
  AgentConfig config;
  chat::configure_mcp_turn(*state->db,
                           chat::McpTurnInput{.conversation_id = conversation,
                                              .tool_ids = {many.id, plain.id},
                                              .definitions_dir = dir.path() / "mirror",
                                              .manager = state->mcp_manager,
                                              .emit = [&](std::string_view n,
                                                          const json& p) { emitted.emplace_back(n, p); }},
                           config);
  // Both servers connect, so no sign-in event comes first and the single event carries the whole
  // outcome.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "mcp-servers-connected");
  // An empty string means that the payload has the declared shape; otherwise the test prints the
  // text that tells what differs.
  EXPECT_EQ(events::payload_mismatch(emitted[0].first, emitted[0].second), "");
  // The whole array is compared, so plain, which is among the two server_ids, must have no entry
  // here, not even one with zero counts.
  EXPECT_EQ(emitted[0].second["tools_left_out"], (json::array({json{{"server_id", many.id},
                                                                    {"over_limit", 955},
                                                                    {"over_limit_at_least", false},
                                                                    {"bad_name", 1},
                                                                    {"bad_schema", 1}}})));
  EXPECT_EQ(emitted[0].second["server_ids"].size(), 2u);
}

}  // namespace
}  // namespace lumadrift::app

namespace lumadrift::app {
namespace {

// Needs neither the app nor a database: the row is filled by hand and the notifiers are called
// directly.
TEST(McpTurnNotifiers, SignInFailureDropsTheConnectionBeforeThePageHears) {
  auto manager = std::make_shared<McpConnectionManager>();
  models::Tool row;
  row.id = "srv-id";
  row.name = "My Server!";
  row.type = "mcp";
  row.config = stdio_config(servers::fake("scripted", {"echo"}));
  // The connection has to exist first, or finding none in the cache later would prove nothing.
  manager->get_or_connect_scoped(row, "conv");

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<json, bool>> seen;  // payload, whether the connection was still cached then
  // The notifier works on a task of its own, so the list is guarded by the mutex. The cache is
  // looked up inside the callback, because only its state at the moment of the event shows that
  // the drop came first.
  EventEmitter emit = [&](std::string_view, const json& payload) {
    std::lock_guard lock(mutex);
    seen.emplace_back(payload, manager->cached("srv-id", "conv").has_value());
    cv.notify_all();
  };
  auto notifier = chat::mcp_auth_failure_notifier(emit, "conv", manager, {{"My Server!", "srv-id"}});
  // This name is not a key of the map, so of the three notifications only the two below may lead
  // to an event.
  notifier("my server!");  // names match exactly
  notifier("My Server!");
  // A repeated failure is told again, whether or not the first one has already dropped the
  // connection.
  notifier("My Server!");
  std::unique_lock lock(mutex);
  // Waiting releases the mutex so that the callback can append, and takes it back before
  // returning, so the loop below reads the list under the lock.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == 2; }));
  for (const auto& [payload, still_cached] : seen) {
    EXPECT_EQ(payload, (json{{"conversation_id", "conv"}, {"server_id", "srv-id"}, {"server_name", "My Server!"}}));
    EXPECT_FALSE(still_cached);
  }

  // No lock or wait is needed here, as the progress notifier is expected to emit before it
  // returns.
  std::vector<json> progress;
  chat::mcp_progress_notifier([&](std::string_view, const json& p) { progress.push_back(p); },
                              "conv")("My Server!", "search", json{{"progressToken", 1}, {"progress", 0.5}});
  ASSERT_EQ(progress.size(), 1u);
  // The json library keeps object keys sorted, so the text can be compared exactly. Fields missing
  // from the report, message and total, become null, progressToken is not passed on, and only
  // tool_name has "My Server!" turned into "My-Server".
  EXPECT_EQ(
      progress[0].dump(),
      R"({"conversation_id":"conv","message":null,"progress":0.5,"server_name":"My Server!","tool_name":"mcp__My-Server__search","total":null})");
}

}  // namespace
}  // namespace lumadrift::app
