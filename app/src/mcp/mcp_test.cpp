/*
 * Exercises MCP connections end to end: error phrases and command parsing first, then a
 * McpConnectionManager against node child processes and loopback HTTP servers, then token refresh
 * and elicitation. stdio_row and LoopbackMcpServer turn a test server into the models::Tool row
 * the manager connects from, and the connection it returns carries the peer that calls go through.
 * Scripted servers take a mode word, such as echo or hang-init, that picks their behaviour. Much
 * happens on other threads, so tests poll with eventually, guard shared state with a mutex and
 * declare what callbacks touch before the manager or server that calls them.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/result.h"
#include "app/src/mcp/auth_error.h"
#include "app/src/mcp/elicitation.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/stdio_command.h"
#include "app/src/mcp/tools/mcp_resource_read.h"
#include "app/src/secrets/cipher.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/json.h"
#include "platform/base/testing/eventually.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/log/logger.h"
#include "platform/mcp/testing/servers.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace servers = ::lumadrift::mcp::testing;

// Owns a fresh folder for one test and removes it with everything in it at the end of the scope.
// Declare it before a manager whose child processes use the folder, so that the manager goes
// first.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ld-mcpapp-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, which is why the template is a mutable
    // string and not a temporary path.
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A file that does not exist yet reads as an empty string, so a test can poll a log before the
// child process has created it.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Steps on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Makes the database form of a test server: the launch command becomes the JSON text in config.
// Keys in extra are copied last and replace those set here.
models::Tool stdio_row(const std::string& id, const ::lumadrift::mcp::StdioCommand& command,
                       json extra = json::object()) {
  json config{{"transport", "stdio"}, {"command", "node"}, {"args", command.args}, {"cwd", command.cwd}};
  json env = json::object();
  // PATH and HOME stay out of the row, so the config holds just what a test added, such as
  // MCP_FAKE_LOG. With nothing left, the env key is omitted altogether.
  for (const auto& [k, v] : command.env)
    if (k != "PATH" && k != "HOME") env[k] = v;
  if (!env.empty()) config["env"] = env;
  for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = it.value();
  models::Tool row;
  row.id = id;
  row.name = "server " + id;
  row.type = "mcp";
  row.config = config.dump();
  return row;
}

// The table pins how loose the match is. "status 401" fails where "HTTP 401" passes, so the number
// alone is not enough, and "Unauthorized" needs more beside it. Matches are not bound to whole
// words: "code 4010 over https" passes. A 403 counts with insufficient_scope but not with "not
// yours".
TEST(McpAuthError, PhrasesAreFoundInTheLowerCasedText) {
  struct Case {
    const char* text;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{"HTTP 401", true},
                                         {"401 Unauthorized", true},
                                         {"status 401", false},
                                         {"Unauthorized", false},
                                         {"Unauthorized error", true},
                                         {"Authorization required", false},
                                         {"INVALID_TOKEN", true},
                                         {"invalid token", false},
                                         {"code 4010 over https", true},
                                         {"The token has expired", true},
                                         {"HTTP 403 Forbidden: insufficient_scope", true},
                                         {"HTTP 403 Forbidden: not yours", false},
                                         {"", false}}) {
    EXPECT_EQ(is_auth_error_message(c.text), c.expected) << c.text;
  }
  // The manager's own sign-in error has to be recognised by the same check, whatever reason it was
  // given.
  EXPECT_TRUE(is_auth_error(McpConnectionManager::needs_auth_error(models::Tool{.name = "x"}, "why")));
  // The telling phrase sits in the innermost error, below two layers of context, so the check must
  // look through the whole chain and not just at the outermost message.
  EXPECT_TRUE(is_auth_error(Error("token has expired").context("Transport send error").context("Failed")));
  EXPECT_TRUE(is_service_auth_error(::lumadrift::mcp::RequestError::send("HTTP 401 Unauthorized: nope")));
}

TEST(McpStdioConfig, WordsMasksAndCallOptions) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(split_shell_words("npx -y some-server"), (Words{"npx", "-y", "some-server"}));
  EXPECT_EQ(split_shell_words("my-server \"data dir\""), (Words{"my-server", "data dir"}));
  EXPECT_EQ(split_shell_words("my-server 'data dir'"), (Words{"my-server", "data dir"}));
  EXPECT_EQ(split_shell_words("my-server data\\ dir"), (Words{"my-server", "data dir"}));
  // Inside double quotes a backslash disappears before a dollar sign but stays before q, giving
  // x$y\q. Empty quotes still make a word, and a # at the start of a word drops the rest of the
  // line.
  EXPECT_EQ(split_shell_words("a \"x\\$y\\q\" '' # comment"), (Words{"a", "x$y\\q", ""}));
  // Within a word # is an ordinary character, and a backslash with nothing after it is kept.
  EXPECT_EQ(split_shell_words("a b#c trailing\\"), (Words{"a", "b#c", "trailing\\"}));
  // An unclosed quote gives no result at all, not the words read up to that point.
  EXPECT_EQ(split_shell_words("a 'open"), std::nullopt);
  // The value after --api-key and the one after TOKEN= are masked by the name beside them, while
  // the port stays readable. The next case has no name to go by: the word is masked for its own
  // form.
  EXPECT_EQ(masked_command("srv --api-key sk1234567890abcdefghij --port 8080 TOKEN=abc"),
            "srv --api-key *** --port 8080 TOKEN=***");
  EXPECT_EQ(masked_command("srv ghp_0123456789abcdefghijklmnop"), "srv ***");

  // A null json stands for a row without any config; anything else goes through the same text
  // parser as a stored config, so missing keys take their defaults there.
  auto options = [](json config) {
    return call_options_for(
        config.is_null() ? std::nullopt
                         : std::optional<models::McpConfig>(models::read_json_text<models::McpConfig>(config.dump())));
  };
  auto d = options(json());
  EXPECT_EQ(d.timeout, std::chrono::nanoseconds(30s));
  EXPECT_EQ(d.max_total_timeout, std::chrono::nanoseconds(600s));
  EXPECT_TRUE(d.reset_timeout_on_progress);
  // Zero for the idle timeout switches off the total limit as well, although 120 seconds were
  // asked for. In the case below, zero for the total limit leaves the idle timeout of 45 seconds
  // in force.
  auto none =
      options(json{{"transport", "stdio"}, {"tool_call_timeout_secs", 0}, {"max_tool_call_duration_secs", 120}});
  EXPECT_FALSE(none.timeout.has_value());
  EXPECT_FALSE(none.max_total_timeout.has_value());
  auto idle_only = options(json{{"transport", "stdio"},
                                {"tool_call_timeout_secs", 45},
                                {"max_tool_call_duration_secs", 0},
                                {"reset_timeout_on_progress", false}});
  EXPECT_EQ(idle_only.timeout, std::chrono::nanoseconds(45s));
  EXPECT_FALSE(idle_only.max_total_timeout.has_value());
  EXPECT_FALSE(idle_only.reset_timeout_on_progress);
}

// Follows one server through its whole life: the first connect lists tools and resources, the
// second returns the same peer without a new connecting line in the log, and disconnecting empties
// the cache.
TEST(McpManager, ConnectsReusesAndForgetsAStdioServer) {
  McpConnectionManager manager;
  auto row = stdio_row("ev", servers::everything_stdio());
  log::LogCapture capture;
  auto first = manager.get_or_connect(row);
  EXPECT_GT(first.tools->size(), 5u);
  EXPECT_FALSE(first.resources.empty());
  EXPECT_FALSE(first.resource_templates.empty());
  auto again = manager.get_or_connect(row);
  EXPECT_EQ(again.peer, first.peer);
  EXPECT_TRUE(capture.contains("🔌 Connecting to MCP server: server ev (transport: Stdio)"));
  EXPECT_TRUE(capture.contains("✅ Connected to MCP server: Some(\"mcp-servers/everything\") (protocol 2025-11-25)"));
  EXPECT_EQ(count_of(capture.text(), "Connecting to MCP server: server ev"), 1u);

  // The mcp_resource_read tool over the live connection.
  auto clients = std::make_shared<McpResourceReadTool::Clients>();
  // The resource tool finds a server by this map's key, compared exactly: "EV" is reported below
  // as unknown.
  clients->emplace("ev",
                   McpClientEntry{"ev", first.peer, first.call_options, first.handler->progress(), *first.handler});
  McpResourceReadTool tool(clients);
  const std::string uri = first.resources[0]["uri"].get<std::string>();
  // rfind with position 0 can match only at the start of the text, so a result of 0 means "begins
  // with". The checks below use it the same way.
  EXPECT_EQ(tool.call(json{{"server", "ev"}, {"uri", uri}}.dump(), {}).rfind("<resource uri=\"demo://", 0), 0u);
  // Returns the message of the exception, or an empty string when the call succeeds, which then
  // fails the comparison at the call site.
  auto error_of = [&](json args) {
    try {
      tool.call(args.dump(), {});
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // The server name is unknown too, yet the answer is "blocked": the uri is judged before the
  // server is looked up.
  EXPECT_EQ(error_of(json{{"server", "nope"}, {"uri", "file:///etc/shadow"}}).rfind("MCP resource read blocked: ", 0),
            0u);
  EXPECT_EQ(error_of(json{{"server", "EV"}, {"uri", uri}}),
            "Unknown MCP server: EV. Check the servers listed in mcp_schema.");
  EXPECT_EQ(
      error_of(json{{"server", "ev"}, {"uri", "demo://no-such"}}).rfind("MCP resource read failed: Mcp error: ", 0),
      0u);
  EXPECT_EQ(tool.parameters()["required"], (json{"server", "uri"}));

  manager.disconnect("ev");
  EXPECT_FALSE(manager.cached("ev").has_value());
  // A second capture sees only what is logged from here on, so it shows that disconnecting an id
  // with no connection is silent.
  log::LogCapture quiet;
  manager.disconnect("ev");
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(McpManager, TheRootFolderReachesTheFilesystemServer) {
  TempDir dir;
  std::ofstream(dir.path / "hello.txt") << "hello from the root";
  McpConnectionManager manager;
  // Set before connecting, so that the root is already known when the server asks for it.
  manager.set_server_root("fs", dir.path);
  auto command = servers::node_command(
      {servers::source_dir() + "/deps/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js"});
  auto conn = manager.get_or_connect(stdio_row("fs", command));
  std::string text;
  // An early read can be refused because the roots are not in yet, so the call is repeated. The
  // result of the wait is not checked here; the expectation after it fails instead and prints the
  // server's last reply.
  test_support::eventually([&] {  // the server asks for the roots after its start-up
    auto result = agent::mcp::call_tool_with_options(conn.peer, nullptr, nullptr,
                                                     json{{"name", "read_text_file"},
                                                          {"arguments", {{"path", (dir.path / "hello.txt").string()}}}},
                                                     conn.call_options, nullptr);
    text = agent::mcp::render_call_tool_result(result).first;
    return text.find("hello from the root") != std::string::npos;
  });
  EXPECT_NE(text.find("hello from the root"), std::string::npos) << text;
}

// The folder the user configured for a filesystem server stays readable when the conversation
// works in another one (the server narrows itself to the roots it is offered), and a new working
// folder reaches the live connection.
TEST(McpManager, RootsKeepTheServersConfiguredFolderBesideTheWorkingFolder) {
  TempDir configured, working, moved;
  std::ofstream(configured.path / "mine.txt") << "configured folder";
  std::ofstream(working.path / "here.txt") << "working folder";
  std::ofstream(moved.path / "there.txt") << "moved folder";
  McpConnectionManager manager;
  // The root belongs to the pair of server and conversation, so the connection below has to be
  // opened under the same "conv" scope to be offered it.
  manager.set_server_root("fs", "conv", working.path);
  auto command = servers::node_command(
      {servers::source_dir() + "/deps/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js",
       configured.path.string()});
  command.cwd = configured.path.string();  // its working directory is a configured folder as well
  auto conn = manager.get_or_connect_scoped(stdio_row("fs", command), "conv");
  auto read = [&](const std::filesystem::path& file) {
    auto result =
        agent::mcp::call_tool_with_options(conn.peer, nullptr, nullptr,
                                           json{{"name", "read_text_file"}, {"arguments", {{"path", file.string()}}}},
                                           conn.call_options, nullptr);
    return agent::mcp::render_call_tool_result(result).first;
  };
  // The server asks for its roots after its start-up: once the working folder reads, the roots are in.
  EXPECT_TRUE(test_support::eventually(
      [&] { return read(working.path / "here.txt").find("working folder") != std::string::npos; }));
  EXPECT_NE(read(configured.path / "mine.txt").find("configured folder"), std::string::npos)
      << read(configured.path / "mine.txt");

  // No reconnect follows: read keeps using conn, so the new folder can become readable only if the
  // live server is told of it.
  manager.set_server_root("fs", "conv", moved.path);
  EXPECT_TRUE(test_support::eventually(
      [&] { return read(moved.path / "there.txt").find("moved folder") != std::string::npos; }));
  EXPECT_NE(read(configured.path / "mine.txt").find("configured folder"), std::string::npos);
  // Checked only after the moved folder has become readable. Before that, the server may still
  // hold the old roots, and the old working folder would read as before.
  EXPECT_EQ(read(working.path / "here.txt").find("working folder"), std::string::npos);
}

// A deleted conversation's connections end with it (its server process too), other scopes stay;
// connections unused past the idle limit are closed when a connection is next asked for.
TEST(McpManager, ConnectionsEndWithTheirConversationAndAfterIdle) {
  // One row is opened under two conversations and once without a scope, which makes three separate
  // connections.
  McpConnectionManager manager;
  auto row = stdio_row("echo", servers::fake("scripted", {"echo"}));
  auto a = manager.get_or_connect_scoped(row, "conv-a");
  manager.get_or_connect_scoped(row, "conv-b");
  manager.get_or_connect(row);
  EXPECT_EQ(manager.open_connections(), 3u);
  // The weak pointer watches the peer without keeping it alive, and the test's own copy is
  // released first. Otherwise the connection held here could outlast the manager's.
  std::weak_ptr<::lumadrift::mcp::Peer> a_peer = a.peer;
  a = {};
  manager.disconnect_scope("conv-a");
  EXPECT_FALSE(manager.cached("echo", "conv-a").has_value());
  EXPECT_TRUE(manager.cached("echo", "conv-b").has_value());
  EXPECT_TRUE(manager.cached("echo").has_value());
  // Either outcome counts as ended: the peer is gone, or something still holds it but it has been
  // closed.
  EXPECT_TRUE(a_peer.expired() || a_peer.lock()->is_closed());

  // close_idle is handed the time to judge by, so the test passes a moment in the future and does
  // not sleep. A minute short of the limit keeps both remaining connections; the full limit,
  // counted from now, is at or past the allowance of each and closes them.
  manager.close_idle(std::chrono::steady_clock::now() + kIdleConnectionLimit - 1min);
  EXPECT_EQ(manager.open_connections(), 2u);
  manager.close_idle(std::chrono::steady_clock::now() + kIdleConnectionLimit);
  EXPECT_EQ(manager.open_connections(), 0u);
}

// A streamable-HTTP MCP server in this process, cheap enough to hold many connections: it answers
// the start-up and the listing, offers no event stream, and refuses every call for want of scope.
struct LoopbackMcpServer {
  http::LoopbackServer server;
  LoopbackMcpServer() {
    // One request per connection, so that idle kept-alive connections hold none of its threads.
    server.server().set_keep_alive_max_count(1);
    // Status 405 on GET tells a streamable-HTTP client that there is no event stream to open.
    server.server().Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
    server.server().Post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
      const json message = json::parse(req.body);
      // A message without an id is a notification: it is acknowledged with 202 and gets no
      // JSON-RPC reply.
      if (!message.contains("id")) {
        res.status = 202;
        return;
      }
      const std::string method = message.value("method", "");
      json result = json::object();
      if (method == "initialize") {
        // Echoes the version the client proposed, so the start-up succeeds whichever version the
        // client speaks.
        result = {{"protocolVersion", message["params"]["protocolVersion"]},
                  {"capabilities", {{"tools", json::object()}}},
                  {"serverInfo", {{"name", "loopback"}, {"version", "1"}}}};
      } else if (method == "tools/list") {
        result = {{"tools", {{{"name", "write"}, {"inputSchema", {{"type", "object"}}}}}}};
      } else if (method == "tools/call") {
        // Returns before the JSON reply is built: the refusal lives in the status and the header
        // alone. Methods not named here fall through to an empty result.
        res.status = 403;
        res.set_header("WWW-Authenticate", R"(Bearer error="insufficient_scope", scope="files:read files:write")");
        return;
      }
      res.set_content(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(), "application/json");
    });
    server.start();
  }
  models::Tool row(const std::string& id) {
    models::Tool row;
    row.id = id;
    row.name = "server " + id;
    row.type = "mcp";
    row.endpoint = server.url("/mcp");
    row.config = R"({"transport":"http"})";
    return row;
  }
};

// Past the bound, the connection unused the longest is closed: one taken again stays open.
TEST(McpManager, TheConnectionUnusedTheLongestMakesRoomPastTheBound) {
  LoopbackMcpServer server;
  McpConnectionManager manager;
  const auto row = server.row("many");
  // Weak pointers, so that the list does not keep alive the connection that is to be closed.
  std::vector<std::weak_ptr<::lumadrift::mcp::Peer>> peers;
  for (size_t i = 0; i < kMaxOpenConnections; ++i)
    peers.push_back(manager.get_or_connect_scoped(row, "conv-" + std::to_string(i)).peer);
  EXPECT_EQ(manager.open_connections(), kMaxOpenConnections);
  // Without this line conv-0 would be the oldest and the one to go. Taking it again moves it to
  // the end, which leaves conv-1 as the longest unused when conv-new needs a place.
  manager.get_or_connect_scoped(row, "conv-0");  // taken again: now the most recently used
  manager.get_or_connect_scoped(row, "conv-new");
  EXPECT_EQ(manager.open_connections(), kMaxOpenConnections);
  EXPECT_TRUE(manager.cached("many", "conv-0").has_value());
  EXPECT_FALSE(manager.cached("many", "conv-1").has_value());
  EXPECT_TRUE(manager.cached("many", "conv-2").has_value());
  EXPECT_TRUE(manager.cached("many", "conv-new").has_value());
  // Leaving the cache is not enough; the connection itself must have ended.
  EXPECT_TRUE(peers[1].expired() || peers[1].lock()->is_closed());
}

// Conversations that connect to one server share one copy of its tool listing.
TEST(McpManager, ConversationsShareOneCopyOfAServersListing) {
  LoopbackMcpServer server;
  McpConnectionManager manager;
  const auto row = server.row("shared");
  auto a = manager.get_or_connect_scoped(row, "conv-a");
  auto b = manager.get_or_connect_scoped(row, "conv-b");
  // The connections are separate while the listing is shared: tools is held by pointer, so the
  // next comparison is of addresses and equal contents would not satisfy it.
  EXPECT_NE(a.peer, b.peer);
  EXPECT_EQ(a.tools, b.tools);
  EXPECT_EQ(manager.get_or_connect_scoped(row, "conv-a").tools, a.tools);  // listed again, still the one copy
  EXPECT_EQ(a.tools->size(), 1u);
}

// A call refused for want of scope reads as a sign-in to ask for, and the manager keeps the scope
// the server asked for, for the next sign-in.
TEST(McpManager, ARefusalForWantOfScopeAsksForSignInWithTheWiderScope) {
  LoopbackMcpServer server;
  McpConnectionManager manager;
  auto connection = manager.get_or_connect(server.row("narrow"));
  // Connecting and listing succeed on this server, so there is no scope to remember until a call
  // is refused.
  EXPECT_TRUE(manager.challenged_scopes("narrow").empty());
  try {
    agent::mcp::call_tool_with_options(connection.peer, nullptr, nullptr, json{{"name", "write"}},
                                       connection.call_options, nullptr);
    FAIL() << "the call was not refused";
  } catch (const ::lumadrift::mcp::RequestError& e) {
    EXPECT_TRUE(is_service_auth_error(e)) << e.what() << ": " << e.detail();
  }
  // The header carries both scopes in one string separated by a space; the manager hands them back
  // as two entries in the same order.
  EXPECT_EQ(manager.challenged_scopes("narrow"), (std::vector<std::string>{"files:read", "files:write"}));
  manager.forget_scope_challenge("narrow");
  EXPECT_TRUE(manager.challenged_scopes("narrow").empty());
}

// Three threads ask for the same row before any connection exists. Each must get the tools, yet
// the child's log may hold just one initialize request, so the later callers have to wait for the
// first connect and share its result.
TEST(McpManager, FirstConnectsShareOneProcessAndTheChildSeesAMinimalEnvironment) {
  TempDir dir;
  McpConnectionManager manager;
  auto command = servers::fake("scripted", {"env"});
  command.env.emplace_back("MCP_FAKE_LOG", (dir.path / "log").string());
  auto row = stdio_row("f", command);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      if (!manager.get_or_connect(row).tools->empty()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(count_of(slurp(dir.path / "log"), "\"method\":\"initialize\""), 1u);
  auto conn = *manager.cached("f");
  auto result =
      agent::mcp::call_tool_with_options(conn.peer, nullptr, nullptr, json{{"name", "t"}}, conn.call_options, nullptr);
  // In the env mode the tool's text is a JSON array with the names of the variables the child
  // sees.
  auto names = json::parse(result["content"][0]["text"].get<std::string>());
  // The list is an upper bound: a name may be absent, but one outside it fails, such as a variable
  // leaking in from the test's own environment. MCP_FAKE_LOG is there because the row's config
  // sets it.
  for (const auto& n : names) {
    const std::string name = n.get<std::string>();
    EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "USER" || name == "SHELL" || name == "LANG" ||
                name == "LC_ALL" || name == "TERM" || name == "MCP_FAKE_LOG")
        << name;
  }
}

// Mixes two servers that work with one that has no command and one that never finishes its
// start-up. Results are split into two lists, each in the order of the rows: a and c connected,
// broken and h failed.
TEST(McpManager, ConnectMultipleKeepsOrderAndBoundsTime) {
  McpConnectionManager manager;
  models::Tool broken;
  broken.id = "b";
  broken.name = "broken";
  broken.type = "mcp";
  broken.config = R"({"transport":"stdio"})";
  std::vector<models::Tool> rows{stdio_row("a", servers::fake("scripted", {"echo"})), broken,
                                 stdio_row("h", servers::fake("scripted", {"hang-init"})),
                                 stdio_row("c", servers::fake("scripted", {"echo"}))};
  const auto started = std::chrono::steady_clock::now();
  // Long enough for a node server to start on a busy machine; the hanging one still ends there.
  auto result = manager.connect_multiple(rows, 10s);
  // Far above the 10 s limit, to allow for a busy machine; it catches a wait on the hanging server
  // that never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  ASSERT_EQ(result.connected.size(), 2u);
  EXPECT_EQ(result.connected[0].first.tool.id, "a");
  EXPECT_EQ(result.connected[1].first.tool.id, "c");
  ASSERT_EQ(result.failed.size(), 2u);
  EXPECT_EQ(result.failed[0].error, "STDIO transport requires a command");
  EXPECT_EQ(result.failed[1].server_id, "h");
  EXPECT_EQ(result.failed[1].error, "Timed out connecting to MCP server after 10 s");
  // With no config and no endpoint there is nothing to connect to. Asked for directly, the manager
  // throws, whereas connect_multiple turns such an error into an entry in failed.
  models::Tool no_endpoint;
  no_endpoint.id = "n";
  no_endpoint.name = "n";
  EXPECT_THROW(manager.get_or_connect(no_endpoint), Error);
}

// A server that did not answer costs only the turn that found it out: the next turns are told at
// once that it is still connecting, while it connects in the background, and the turn after it
// answers has it.
TEST(McpManager, ASilentServerIsNotWaitedForAgainUntilItAnswers) {
  McpConnectionManager manager;
  // It reads nothing for 4 s, far past the first turn's limit, then answers as usual.
  std::vector<models::Tool> rows{stdio_row("late", servers::fake("scripted", {"slow-start", "4000"})),
                                 stdio_row("echo", servers::fake("scripted", {"echo"}))};
  auto first = manager.connect_multiple({rows[0]}, 100ms, "conv");
  ASSERT_EQ(first.failed.size(), 1u);
  // The turn that ran into the limit reports an ordinary failure; the connecting flag is for the
  // turns after it.
  EXPECT_FALSE(first.failed[0].connecting);

  // Both turns have to fit into the server's 4 s of silence, or "late" would already be connected.
  // The echo server beside it must come through each time, so one silent server does not hold up
  // the rest.
  for (int turn = 0; turn < 2; ++turn) {
    // With the whole limit: a wait for it would end in a time-out after a minute, not in this report.
    auto next = manager.connect_multiple(rows, kConnectLimit, "conv");
    ASSERT_EQ(next.failed.size(), 1u) << turn;
    EXPECT_EQ(next.failed[0].server_id, "late");
    EXPECT_TRUE(next.failed[0].connecting) << next.failed[0].error;
    EXPECT_NE(next.failed[0].error.find("connecting in the background"), std::string::npos);
    ASSERT_EQ(next.connected.size(), 1u);
    EXPECT_EQ(next.connected[0].first.tool.id, "echo");
  }
  // No turn is waiting for the server here. It can appear in the cache only because the connect
  // begun by the first turn went on in the background.
  ASSERT_TRUE(test_support::eventually([&] { return manager.cached("late", "conv").has_value(); }));
  auto answered = manager.connect_multiple(rows, kConnectLimit, "conv");
  EXPECT_TRUE(answered.failed.empty()) << answered.failed[0].error;
  EXPECT_EQ(answered.connected.size(), 2u);
}

// A stop ends the connecting of a turn at once, whatever phase each server is in: an HTTP server
// that never answers the start-up, a stdio server that starts slowly, one that stops reading.
TEST(McpManager, AStopEndsConnectingInEveryPhase) {
  http::LoopbackServer silent;
  silent.server().Post("/mcp", [&](const httplib::Request&, httplib::Response& res) {
    // Waits on the server's own stopping signal, so that shutting down at the end of the test does
    // not have to sit out the 120 s.
    silent.stopping().wait_for(120s);
    res.status = 503;
  });
  silent.start();
  models::Tool http_row;
  http_row.id = "silent";
  http_row.name = "silent";
  http_row.type = "mcp";
  http_row.endpoint = silent.url("/mcp");
  http_row.config = R"({"transport":"http"})";
  McpConnectionManager manager;
  std::vector<models::Tool> rows{http_row, stdio_row("slow", servers::fake("scripted", {"slow-start", "120000"})),
                                 stdio_row("init", servers::fake("scripted", {"hang-init"})),
                                 stdio_row("deaf", servers::fake("scripted", {"deaf"}))};
  runtime::CancellationToken stop;
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    // Gives the servers time to get into their different phases before the stop arrives.
    std::this_thread::sleep_for(500ms);
    stopped_at = std::chrono::steady_clock::now();
    stop.cancel();
  });
  auto result = manager.connect_multiple(rows, kConnectLimit, "conv", stop);
  // Taken before the join, so that only the manager's reaction is measured. stopped_at is written
  // by the other thread and may be read only after the join.
  const auto returned = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(returned - stopped_at, 5s);
  EXPECT_TRUE(result.connected.empty());
  ASSERT_EQ(result.failed.size(), 4u);
  // Each of the four failures must name the stop as its reason, not a time-out or a transport
  // error.
  for (const auto& failure : result.failed)
    EXPECT_NE(failure.error.find("abandoned"), std::string::npos) << failure.server_id << ": " << failure.error;
  EXPECT_EQ(manager.open_connections(), 0u);
}

// A server that lists its tools but never its resources keeps its tools, after a short wait and a
// warning, well within the turn's limit.
TEST(McpManager, AResourceListingThatNeverComesKeepsTheTools) {
  McpConnectionManager manager;
  log::LogCapture capture;
  auto result = manager.connect_multiple({stdio_row("quiet", servers::fake("scripted", {"hang-resources"}))}, 20s);
  ASSERT_EQ(result.connected.size(), 1u) << (result.failed.empty() ? "" : result.failed[0].error);
  // The second half of the pair is the tool list, which is complete even though the resources in
  // the first half stayed empty.
  EXPECT_EQ(result.connected[0].second->size(), 1u);
  EXPECT_TRUE(result.connected[0].first.resources.empty());
  EXPECT_TRUE(capture.contains("Listing resources of 'server quiet' failed: Failed to list resources from MCP server"));
}

TEST(McpManager, ToolListChangesReachTheHookWithTheNewList) {
  // The hook may run on a thread of the manager's, so the list is guarded. Both are declared
  // before the manager because the hook refers to them for as long as the manager lives.
  std::mutex mutex;
  std::vector<McpToolsChanged> changes;
  McpConnectionManager manager({.tools_changed = [&](const McpToolsChanged& c) {
    std::lock_guard lock(mutex);
    changes.push_back(c);
  }});
  auto row = stdio_row("ch", servers::fake("scripted", {"changes"}));
  auto conn = manager.get_or_connect(row);
  // The call prompts the scripted server to announce a changed list; its own result does not
  // matter here.
  agent::mcp::call_tool_with_options(conn.peer, nullptr, nullptr, json{{"name", "t"}}, conn.call_options, nullptr);
  test_support::eventually([&] {
    std::lock_guard lock(mutex);
    return !changes.empty();
  });
  // Held to the end of the test. Being declared after the manager, the lock is released before the
  // manager is destroyed, so a late hook call cannot block the shutdown.
  std::lock_guard lock(mutex);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].server_id, "ch");
  EXPECT_EQ(changes[0].tool_count(), 1u);
}

// An in-memory grant store for the refresh tests.
struct MemoryStore : McpTokenStore {
  std::mutex mutex;
  models::Tool row;
  // Holds a single row, so the id is ignored both here and in save_grant.
  models::Tool load(const std::string&) override {
    std::lock_guard lock(mutex);
    return row;
  }
  models::Tool save_grant(const std::string&, const AuthTokenUpdate& token,
                          const models::OAuthMetadata& metadata) override {
    std::lock_guard lock(mutex);
    // Set stores the sealed token and Clear removes it; with neither, the stored token stays while
    // the metadata is still replaced.
    if (token.kind == AuthTokenUpdate::Kind::Set) row.auth_token = token.sealed;
    if (token.kind == AuthTokenUpdate::Kind::Clear) row.auth_token.reset();
    // Starts from the stored config, so that transport and auth type survive and only the metadata
    // changes.
    auto config = row.parse_mcp_config().value_or(models::McpConfig{});
    config.oauth_metadata = metadata;
    row.config = config.to_json();
    return row;
  }
};

// Provides an encryption key for each test and a row that already holds a sealed OAuth grant.
class McpRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LUMADRIFT_TEST_MOCK_KEYRING", "1", 1);
    // The key must exist before a test body runs, since oauth_row encrypts with it and the manager
    // has to decrypt the result.
    crypto::init_encryption_key();
  }
  void TearDown() override { crypto::reset_for_testing(); }

  // Without expires_at the metadata carries no expiry at all, which is different from one that has
  // passed.
  models::Tool oauth_row(const std::string& token_endpoint, std::optional<int64_t> expires_at) {
    models::Tool row;
    row.id = "o";
    row.name = "oauthy";
    row.type = "mcp";
    row.endpoint = "https://mcp.example.com/mcp/";
    json meta{{"authorization_server_url", "https://auth.example.com"},
              {"client_id", "cid"},
              {"token_endpoint", token_endpoint},
              {"is_authorized", true}};
    if (expires_at) meta["token_expires_at"] = *expires_at;
    row.config = json{{"transport", "http"}, {"auth_type", "oauth"}, {"oauth_metadata", meta}}.dump();
    row.auth_token = crypto::encrypt(R"({"access_token":"old","refresh_token":"r1"})");
    return row;
  }
};

// Takes one grant through a successful refresh, a server that is down and a refusal. The handler
// reads mode on the server's thread, which is why mode changes under the mutex.
TEST_F(McpRefresh, OneRequestForConcurrentRefreshesAndClearedGrantsWhenRefused) {
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::string last_body;
  std::string mode = "ok";
  http::LoopbackServer server;  // after what its handler writes, so it stops first
  server.server().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    std::lock_guard lock(mutex);
    last_body = req.body;
    if (mode == "ok") {
      // Keeps the first request open long enough for the second thread to ask for a refresh in the
      // meantime.
      std::this_thread::sleep_for(100ms);
      // expires_in arrives as a string here and must be understood as a number. The reply has no
      // refresh token either, so the old one has to be carried over.
      res.set_content(R"({"access_token":"new","expires_in":"3600"})", "application/json");
    } else if (mode == "refused") {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant","error_description":"Token revoked"})", "application/json");
    } else {
      res.status = 503;
      res.set_content("  " + std::string(400, 'e') + "  ", "text/plain");
    }
  });
  server.start();
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto store = std::make_shared<MemoryStore>();
  store->row = oauth_row(server.url("/token"), now + 30);
  McpConnectionManager manager({.token_store = store});

  std::vector<std::thread> threads;
  log::LogCapture capture;
  // Both threads refresh from this same outdated copy. The second has to compare it with what the
  // store now holds and take the new grant; a request of its own would make the count 2.
  const models::Tool before = store->row;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back(
        [&] { EXPECT_TRUE(std::holds_alternative<models::Tool>(manager.refresh_oauth(before, std::nullopt))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(requests.load(), 1);
  EXPECT_TRUE(capture.contains("🔐 OAuth grant for 'oauthy' was already refreshed"));
  // The resource parameter is the row's endpoint without its trailing slash, percent-encoded.
  EXPECT_EQ(last_body,
            "grant_type=refresh_token&refresh_token=r1&client_id=cid&resource=https%3A%2F%2Fmcp.example.com%2Fmcp");
  auto state = manager.oauth_state(store->row);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->first.access_token, "new");
  EXPECT_EQ(state->first.refresh_token, "r1");
  // The new expiry is the time of the refresh plus 3600 s; one second of slack allows for
  // rounding.
  EXPECT_GE(*state->second.token_expires_at, now + 3599);
  // The refresh token must not turn up in the log.
  EXPECT_FALSE(capture.contains("r1"));

  {
    std::lock_guard lock(mutex);
    mode = "down";
  }
  // The stored token still has about an hour to run, yet a request goes out, because the caller
  // names that very token as the one to replace.
  auto transient = manager.refresh_oauth(store->row, std::string("new"));
  ASSERT_TRUE(std::holds_alternative<OAuthRefreshError>(transient));
  // The reply's blanks are trimmed and its 400 characters cut to 300 before they enter the
  // message.
  EXPECT_EQ(std::get<OAuthRefreshError>(transient).message, "503 Service Unavailable: " + std::string(300, 'e'));
  {
    std::lock_guard lock(mutex);
    mode = "refused";
  }
  auto refused = manager.refresh_oauth(store->row, std::string("new"));
  ASSERT_TRUE(std::holds_alternative<OAuthRefreshError>(refused));
  // A refused refresh token cannot be retried, so the error asks for a new sign-in, the stored
  // token is cleared and the metadata no longer says authorized.
  EXPECT_EQ(std::get<OAuthRefreshError>(refused).kind, OAuthRefreshError::Kind::NeedsReauth);
  EXPECT_EQ(std::get<OAuthRefreshError>(refused).message, "refresh token rejected (invalid_grant: Token revoked)");
  EXPECT_FALSE(store->row.auth_token.has_value());
  EXPECT_FALSE(store->row.parse_mcp_config()->oauth_metadata->is_authorized);
}

// A server's question reaches the user only while a request of ours to it runs, names the
// conversation whose connection asks, and keeps the order of the form's fields.
TEST(McpElicitationBroker, AQuestionComesOnlyWithinACallAndSaysWhoAsks) {
  std::mutex mutex;
  std::vector<json> shown;
  // Declared before it is created because the callback captures it by reference and answers
  // through it.
  std::shared_ptr<ElicitationBroker> broker;
  broker = std::make_shared<ElicitationBroker>([&](std::string_view name, const json& payload) {
    if (name != "mcp-elicitation-requested") return;
    {
      // The lock covers the list only and is released before the answer. That answer is given
      // inside the announcement itself, so the broker must already accept it before prompt starts
      // waiting.
      std::lock_guard lock(mutex);
      shown.push_back(payload);
    }
    broker->answer(payload["request_id"].get<std::string>(),
                   *parse_answer("accept", json{{"zeta", "z"}, {"alpha", "a"}}));
  });
  McpConnectionManager manager({.prompter = broker});
  TempDir dir;
  auto command = servers::fake("scripted", {"elicit-idle"});
  command.env.emplace_back("MCP_FAKE_LOG", (dir.path / "log").string());
  auto conn = manager.get_or_connect_scoped(stdio_row("asker", command), "conv-1");
  // The question it asked on its own has been answered before the call begins.
  ASSERT_TRUE(
      test_support::eventually([&] { return slurp(dir.path / "log").find(R"("id":"idle")") != std::string::npos; }));
  // This call passes the connection's handler where other tests pass null, and the question asked
  // during it is the one expected to reach the page.
  auto result = agent::mcp::call_tool_with_options(conn.peer, nullptr, &*conn.handler, json{{"name", "t"}},
                                                   conn.call_options, nullptr);
  const json answers = json::parse(agent::mcp::render_call_tool_result(result).first);
  // The question asked outside a call was declined without being shown, which is why shown holds a
  // single entry.
  EXPECT_EQ(answers["idle"], (json{{"action", "decline"}}));
  EXPECT_EQ(answers["busy"]["action"], "accept");
  std::lock_guard lock(mutex);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["message"], "which one?");
  EXPECT_EQ(shown[0]["server_name"], "server asker");
  EXPECT_EQ(shown[0]["conversation_id"], "conv-1");
  // The default nlohmann json object sorts its keys, so the schema alone would put alpha first.
  // The order of the form has to travel in an array of its own.
  EXPECT_EQ(shown[0]["field_order"], json::array({"zeta", "alpha"}));
}

TEST(McpElicitationBroker, AnsweredQuestionsCloseQuietlyAndAbandonedOnesAreAnnounced) {
  std::vector<std::pair<std::string, json>> events;
  std::mutex mutex;
  std::string request_id;
  ElicitationBroker broker([&](std::string_view name, const json& payload) {
    std::lock_guard lock(mutex);
    events.emplace_back(name, payload);
    if (name == "mcp-elicitation-requested") request_id = payload["request_id"].get<std::string>();
  });
  // Starts as true so that the check below fails if the second answer is never given.
  std::atomic<bool> second_answer{true};
  // prompt blocks the test's thread until an answer comes, so another thread has to give it. An
  // empty request_id means that the question has not been announced yet.
  std::thread answerer([&] {
    for (int i = 0; i < 6000; ++i) {  // a minute at most
      std::string id;
      {
        // Copies the id and lets go of the mutex before answering, since the event callback takes
        // the same mutex.
        std::lock_guard lock(mutex);
        id = request_id;
      }
      if (!id.empty()) {
        broker.answer(id, *parse_answer("accept", std::nullopt));
        // The first answer settles the question; a second one for the same id must be turned down
        // and change nothing.
        second_answer = broker.answer(id, *parse_answer("decline", std::nullopt));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  auto answer = broker.prompt(
      "s", agent::mcp::McpElicitationRequest{.message = "m", .requested_schema = json{{"type", "object"}}}, {});
  answerer.join();
  EXPECT_EQ(answer.action, agent::mcp::McpElicitationAnswer::Action::Accept);
  // Accepting without content is allowed and gives a null, not an empty object.
  EXPECT_EQ(answer.content, nullptr);
  EXPECT_FALSE(second_answer.load());
  ASSERT_EQ(events.size(), 1u);  // answered: the page closed its own dialog
  EXPECT_EQ(events[0].second["mode"], "form");
  EXPECT_EQ(events[0].second["schema"], (json{{"type", "object"}}));
  EXPECT_FALSE(events[0].second.contains("url"));

  // A wait that ends without an answer declines and is announced once.
  runtime::CancellationToken stop;
  // Cancelled before the prompt starts, so the wait ends at once and no second thread is needed.
  stop.cancel();
  agent::mcp::McpElicitationRequest url_request;
  url_request.kind = agent::mcp::McpElicitationRequest::Kind::Url;
  url_request.url = "https://example.com/consent";
  EXPECT_EQ(broker.prompt("s", url_request, stop).action, agent::mcp::McpElicitationAnswer::Action::Decline);
  // One event from the answered question plus two from this one: the request and then its
  // resolution, which carries nothing but the request id.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].second["url"], "https://example.com/consent");
  EXPECT_FALSE(events[1].second.contains("schema"));
  EXPECT_EQ(events[2].first, "mcp-elicitation-resolved");
  EXPECT_EQ(events[2].second, (json{{"request_id", events[1].second["request_id"]}}));
  // An answer that comes after the wait has ended finds no open question and is refused.
  EXPECT_FALSE(broker.answer(events[1].second["request_id"].get<std::string>(), *parse_answer("accept", json(1))));
  EXPECT_EQ(broker.pending_count(), 0u);

  // Only an accept keeps its content: a decline drops what was sent with it. The action word is
  // matched exactly, so "Accept" with a capital gives no answer at all.
  EXPECT_EQ(parse_answer("accept", json{{"a", 1}})->content, (json{{"a", 1}}));
  EXPECT_EQ(parse_answer("cancel", json(1))->action, agent::mcp::McpElicitationAnswer::Action::Cancel);
  EXPECT_EQ(parse_answer("decline", json(1))->content, nullptr);
  EXPECT_FALSE(parse_answer("Accept", std::nullopt).has_value());
}

}  // namespace
}  // namespace lumadrift::app
