// The MCP commands as the settings screen reaches them: through the dispatcher, on a real database
// in a temporary folder, against server-everything, loopback resource servers and a real OAuth
// authorisation server (oauth2-mock-server), with the browser's redirect driven by an HTTP client.

#include <glib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/tools/bash_session_manager.h"
#include "app/config/app_config.h"
#include "app/src/commands/dispatcher.h"
#include "app/src/commands/testing/command_caller.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/db/tools.h"
#include "app/src/mcp/config_secrets.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/oauth.h"
#include "app/src/mcp/token_store.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/permission/permission.h"
#include "app/src/secrets/master_key.h"
#include "app/src/state/app_state.h"
#include "platform/base/encoding.h"
#include "platform/base/json.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/mcp/testing/servers.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;
namespace servers = ::lumadrift::mcp::testing;

// Commands are sent by name through a fixture that owns the app, its state and a database in a
// temporary folder; the tests then compare the reply with what the row holds and with what the
// servers received. The base fixture wires the shared state that the handlers look up, and tests
// may swap a part of it before calling a command. The OAuth fixture adds a protected endpoint and
// an authorisation server, and its tests follow a fixed order: start the sign-in, let the redirect
// arrive, then complete it. Reply and row are checked separately because secrets are masked in one
// and sealed in the other.
int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Members are built in declaration order and destroyed in reverse, so the folder exists before the
// app and the database that use it and is removed after both. Keep `dir` first when adding
// members.
class McpCommandTest : public ::testing::Test {
 protected:
  // The comma expression sets the folder variables before the headless app is constructed, so
  // nothing the app does while starting can see the user's real data or cache folders. Moving the
  // call into the constructor body would be too late, because `app` is initialised before the body
  // runs.
  McpCommandTest()
      : app((point_folders_at(dir),
             shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr}))) {
    // The key functions take no handle, so their state belongs to the whole process. Resetting
    // before initialising here, and again in the destructor, keeps one test's key from carrying
    // over into the next.
    crypto::reset_for_testing();
    crypto::init_encryption_key();
    db = std::make_shared<Database>(Database::open(dir.main_path()));
    state = std::make_shared<AppState>();
    state->db = db;
    state->active_generations = std::make_shared<GenerationRegistry>();
    // The manager is given a token store on this same database, so a credential renewed by the
    // manager can be read back through the commands and through `row`.
    state->mcp_manager =
        std::make_shared<McpConnectionManager>(McpManagerParts{.token_store = std::make_shared<DbMcpTokenStore>(*db)});
    state->pending_oauth = std::make_shared<PendingOAuthMap>();
    state->session_grants = std::make_shared<SessionGrantsMap>();
    state->bash_manager = std::make_shared<agent::BashSessionManager>();
    state->capabilities = std::make_shared<CapabilitiesCache>();
    // The state is handed to the app last, once its parts are filled in. The fixture keeps its own
    // pointer to the same object, which is how a test can replace the manager or add a pending
    // sign-in afterwards.
    app.manage(state);
  }
  ~McpCommandTest() override { crypto::reset_for_testing(); }

  // The last argument of `setenv` makes it overwrite an existing value, which matters because
  // every test in the process points the same two variables at its own folder.
  static bool point_folders_at(const testing::TempDbDir& dir) {
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    return true;
  }

  json invoke(const std::string& command, json args = json::object(),
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    return testing::invoke_command(app, command, std::move(args), limit);
  }
  // For calls expected to succeed: the result is the command's own value. `rejection` is the
  // counterpart for calls expected to fail and gives the error text.
  json value(const std::string& command, json args = json::object()) {
    return testing::command_value(app, command, std::move(args));
  }
  std::string rejection(const std::string& command, json args = json::object()) {
    return testing::command_rejection(app, command, std::move(args));
  }

  // Reads the row afresh on each call, so assertions see what was persisted and not a copy from
  // before the last command.
  models::Tool row(const std::string& id) { return db::get_tool(*db, id); }
  // Gives the configuration as stored, with sealed secrets, unlike the masked text in a reply. The
  // row must have a configuration, since the optional is dereferenced unchecked; the temporary row
  // lives until the parse has finished.
  json stored_config(const std::string& id) { return json::parse(*row(id).config); }

  json everything_form() {
    const auto everything = servers::everything_stdio();
    // Starting from an explicit array makes an empty argument list serialise as [] and not as
    // null.
    json args = json::array();
    for (const auto& a : everything.args) args.push_back(a);
    return {{"transport", "stdio"}, {"command", everything.program}, {"args", args}, {"cwd", everything.cwd}};
  }

  testing::TempDbDir dir;
  shell::AppHandle app;
  std::shared_ptr<Database> db;
  std::shared_ptr<AppState> state;
};

TEST_F(McpCommandTest, SavingAServerKeepsItsAuthenticationSecretsAndLimits) {
  // The form carries more than the server keeps for this transport: `auth_type` and `command` are
  // missing from the configuration expected below, while the client id and the limit of 45 come
  // back unchanged.
  const json created = value("create_mcp_server", {{"name", "remote"},
                                                   {"endpoint", "https://mcp.example/mcp"},
                                                   {"config",
                                                    {{"transport", "http"},
                                                     {"auth_type", "bearer"},
                                                     {"command", "node"},
                                                     {"headers", {{"X-Api-Key", "key-123"}}},
                                                     {"oauth_client_id", "pre-registered"},
                                                     {"oauth_client_secret", "secret-456"},
                                                     {"tool_call_timeout_secs", 45}}}});
  const std::string id = created["id"];
  EXPECT_EQ(created["type"], "mcp");
  EXPECT_EQ(created["is_enabled"], true);
  // The credential field has to be absent from the reply altogether; a null value would fail this
  // check too.
  EXPECT_FALSE(created.contains("auth_token"));
  // The page sees the header and the client secret masked; the row holds them sealed, never in the clear.
  EXPECT_EQ(json::parse(created["config"].get<std::string>()), (json{{"transport", "http"},
                                                                     {"headers", {{"X-Api-Key", "********"}}},
                                                                     {"tool_call_timeout_secs", 45},
                                                                     {"oauth_client_id", "pre-registered"},
                                                                     {"oauth_client_secret", "********"}}));
  // The search runs over the whole stored text, so the secret would be found under whatever key it
  // had been written.
  EXPECT_EQ(row(id).config->find("key-123"), std::string::npos);
  EXPECT_EQ(row(id).config->find("secret-456"), std::string::npos);
  // The sealed texts are remembered so that the edit below can be shown to leave exactly the same
  // text in the row.
  const std::string sealed_header = stored_config(id)["headers"]["X-Api-Key"];
  const std::string sealed_secret = stored_config(id)["oauth_client_secret"];

  // After a sign-in the form cannot change the authentication; a masked value keeps the secret.
  edit_mcp_config(*db, id, AuthTokenUpdate::set("sealed"), [](models::McpConfig& c) {
    c.auth_type = models::McpAuthType::Oauth;
    // The fields are positional: the second is the client id that must still read "cid" after the
    // edit, and the last marks the server as authorised.
    c.oauth_metadata = models::OAuthMetadata{"https://as.example", "cid", std::nullopt, 99, std::nullopt, true};
  });
  // The server was created enabled, so this toggle disables it. Without that step, the check that
  // an update lacking `isEnabled` enables the server would pass even if the update left the flag
  // alone.
  value("toggle_mcp_server", {{"id", id}});
  // The form asks for no authentication and null metadata, and both requests must be ignored
  // because the sign-in owns those fields. It sends the mask back for both secrets, as a page
  // would that only ever received masked values.
  json edited = value("update_mcp_server", {{"id", id},
                                            {"name", "renamed"},
                                            {"endpoint", "https://mcp.example/mcp"},
                                            {"config",
                                             {{"transport", "http"},
                                              {"auth_type", "none"},
                                              {"oauth_metadata", nullptr},
                                              {"headers", {{"X-Api-Key", "********"}}},
                                              {"oauth_client_id", "pre-registered"},
                                              {"oauth_client_secret", "********"},
                                              {"max_tool_call_duration_secs", 120}}}});
  EXPECT_EQ(edited["is_enabled"], true);  // no isEnabled: enabled
  // The row is read here and not the reply, because the comparison needs the sealed values that
  // the reply masks.
  json config = stored_config(id);
  EXPECT_EQ(config["auth_type"], "oauth");
  EXPECT_EQ(config["oauth_metadata"]["client_id"], "cid");
  EXPECT_EQ(config["headers"]["X-Api-Key"], sealed_header);
  EXPECT_EQ(config["oauth_client_secret"], sealed_secret);
  EXPECT_EQ(config["max_tool_call_duration_secs"], 120);
  // A submitted form replaces the limits as a whole: the earlier 45 was left out of this form, so
  // it is gone, while the new 120 is stored. Leaving out the whole form, as in the next update,
  // keeps them instead.
  EXPECT_FALSE(config.contains("tool_call_timeout_secs"));
  EXPECT_EQ(row(id).auth_token, "sealed");

  // Saving without a form keeps headers, limits and OAuth data.
  value("update_mcp_server",
        {{"id", id}, {"name", "renamed"}, {"endpoint", "https://mcp.example/v2"}, {"isEnabled", false}});
  // `config` was captured after the previous edit, so this compares the entire configuration,
  // including the sealed texts and the OAuth metadata, while the endpoint and the enabled flag
  // change around it.
  EXPECT_EQ(stored_config(id), config);
  EXPECT_EQ(row(id).endpoint, "https://mcp.example/v2");
  EXPECT_FALSE(row(id).is_enabled);

  // The connection reads the header in the clear again.
  auto opened = row(id).parse_mcp_config();
  // Unsealing changes the parsed copy in place and leaves the row as it was. The name passed along
  // is the server's current one, after the rename.
  open_config_secrets(*opened, "renamed");
  EXPECT_EQ(opened->headers->at("X-Api-Key"), "key-123");
  EXPECT_EQ(opened->oauth_client_secret, "secret-456");
}

// Refused input first, then one accepted form whose values are normalised. The refusals come first
// so that the listing between the two parts can show that none of them left a row behind.
TEST_F(McpCommandTest, FormsAndArgumentsAreChecked) {
  struct Case {
    const char* command;
    json args;
    // A fragment that must occur in the error, not the whole message.
    std::string error;
  };
  // A creation without any configuration is held to the HTTP rule and needs an endpoint. A null
  // command counts as a missing one, a limit of -1 does not fit the field, and metadata given as
  // an object must state `is_authorized`. The prompt case sends the number 1 as an argument value
  // and is refused for that, although no server has the id "x" either.
  const std::vector<Case> cases{
      {"create_mcp_server", {{"name", "n"}}, "HTTP transport requires an endpoint URL"},
      {"create_mcp_server",
       {{"name", "n"}, {"endpoint", "https://x"}, {"config", {{"transport", "stdio"}, {"command", nullptr}}}},
       "STDIO transport requires a command"},
      {"test_mcp_stdio_connection", {{"config", {{"transport", "stdio"}}}}, "STDIO transport requires a command"},
      {"update_mcp_server", {{"id", "nope"}, {"name", "n"}, {"endpoint", "https://x"}}, "Tool not found: nope"},
      {"toggle_mcp_server", {{"id", "nope"}}, "Tool not found: nope"},
      {"probe_mcp_endpoint", {{"serverId", "nope"}}, "Tool not found: nope"},
      {"create_mcp_server",
       {{"name", "n"}, {"endpoint", "https://x"}, {"config", {{"transport", "http"}, {"tool_call_timeout_secs", -1}}}},
       "invalid args `config` for command `create_mcp_server`"},
      {"create_mcp_server",
       {{"name", "n"},
        {"endpoint", "https://x"},
        {"config", {{"transport", "http"}, {"oauth_metadata", {{"authorization_server_url", "https://as"}}}}}},
       "missing field `is_authorized`"},
      {"get_mcp_prompt", {{"serverId", "x"}, {"name", "p"}, {"arguments", {{"a", 1}}}}, "invalid args `arguments`"},
  };
  for (const auto& c : cases) {
    const std::string error = rejection(c.command, c.args);
    // Command and actual error are printed on failure, because the loop would otherwise not tell
    // which case broke.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.command << ": " << error;
  }
  // Nothing was inserted by the refused creations: only the built-in tools are listed.
  for (const auto& t : value("list_mcp_servers")) EXPECT_EQ(t["type"], "builtin");
  // The array form of the metadata is read.
  const json created =
      value("create_mcp_server", {{"name", "s"},
                                  {"config",
                                   {{"transport", "stdio"},
                                    {"command", "x"},
                                    {"auth_type", "token"},
                                    {"oauth_metadata", {"https://as", nullptr, nullptr, nullptr, nullptr, true}}}}});
  // The array is matched to the metadata fields by position: its first entry becomes the server
  // URL and its last `is_authorized`, while the four nulls between them leave no keys behind. The
  // unknown authentication type "token" is read as "none" and not refused.
  EXPECT_EQ(json::parse(created["config"].get<std::string>()),
            (json{{"transport", "stdio"},
                  {"command", "x"},
                  {"auth_type", "none"},
                  {"oauth_metadata", {{"authorization_server_url", "https://as"}, {"is_authorized", true}}}}));
}

// Deletion keeps the row but empties its type and clears its credential, which is why later
// commands report the id as not found while the name can still be read by SQL.
TEST_F(McpCommandTest, DeletingTouchesOnlyLiveRowsAndEndsThePendingSignIn) {
  // Collects one entry for each removal the manager reports, so deleting twice must still leave a
  // single entry.
  std::vector<std::pair<std::string, std::string>> removed;
  // The fixture's manager is replaced before the first command, so that the deletion goes through
  // the one that has the callback.
  state->mcp_manager = std::make_shared<McpConnectionManager>(McpManagerParts{
      .token_store = std::make_shared<DbMcpTokenStore>(*db),
      .server_removed = [&](const std::string& id, const std::string& name) { removed.emplace_back(id, name); }});
  const std::string id = value("create_mcp_server", {{"name", "gone"}, {"endpoint", "https://x/mcp"}})["id"];
  db::set_tool_auth_token(*db, id, "sealed");
  // The test keeps its own pointer to the listener. That lets it observe the listener after the
  // pending entry has been erased from the map.
  auto callback = std::make_shared<mcp_oauth::CallbackServer>();
  state->pending_oauth->write()->emplace(id, std::make_shared<PendingOAuthState>(
                                                 PendingOAuthState{callback, {}, {}, "c", {}}));

  EXPECT_TRUE(value("delete_mcp_server", {{"id", id}}).is_null());
  // Deleting an id that is already deleted succeeds with null as well; what must not happen is a
  // second removal report.
  EXPECT_TRUE(value("delete_mcp_server", {{"id", id}}).is_null());
  EXPECT_EQ(removed, (std::vector<std::pair<std::string, std::string>>{{id, "gone"}}));
  EXPECT_EQ(state->pending_oauth->read()->count(id), 0u);
  // Erasing the map entry alone would not be enough: the listener must also have stopped. A wait
  // therefore yields no redirect, and connecting to its address throws.
  EXPECT_EQ(callback->wait(std::chrono::seconds(5)), std::nullopt);
  EXPECT_THROW(http::Client().get(callback->redirect_uri()), std::exception);
  EXPECT_EQ(rejection("complete_mcp_oauth", {{"serverId", id}}), "No pending OAuth for this server");

  {
    // The table is read directly because the commands no longer return this row. The block ends
    // the statement and gives the connection back before further commands need the database.
    auto c = db->main().acquire();
    auto st = c->query("SELECT type, auth_token IS NULL, name FROM tools WHERE id = ?", id);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get<std::string>(0), "");
    EXPECT_TRUE(st.get<bool>(1));
    EXPECT_EQ(st.get<std::string>(2), "gone");
    st.reset();
  }
  EXPECT_EQ(rejection("toggle_mcp_server", {{"id", id}}), "Tool not found: " + id);
  EXPECT_EQ(rejection("get_mcp_server", {{"id", id}}), "Tool not found: " + id);
  // The bulk switch answers with a list of tools, and the deleted row must not reappear in it.
  for (const auto& t : value("set_all_tools_enabled", {{"toolType", "mcp"}, {"enabled", false}}))
    EXPECT_NE(t["id"], id);
}

TEST_F(McpCommandTest, ProbeAnswersPerEndpointAndSendsNoStoredCredential) {
  std::vector<std::string> authorizations;
  http::LoopbackServer server;  // after what its handler writes, so it stops first
  // A 404 still leads to the status "ok": the endpoint answered without asking for authorisation,
  // which is what the probe is about. The handler records the header, and an absent one reads as
  // an empty string.
  server.server().Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
    authorizations.push_back(req.get_header_value("Authorization"));
    res.status = 404;
  });
  // A bare 401 carries no WWW-Authenticate header, so discovery has nowhere to start and the probe
  // reports an error in its reply.
  server.server().Get("/locked", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  server.start();
  auto create = [&](const std::string& endpoint, json config) {
    json args{{"name", "p"}, {"config", config}};
    // An empty endpoint is left out of the arguments entirely, so the row is created without one
    // and not with an empty text.
    if (!endpoint.empty()) args["endpoint"] = endpoint;
    return value("create_mcp_server", args)["id"].get<std::string>();
  };
  // The line break makes the second header value invalid in HTTP. The probe must still reach the
  // endpoint and answer "ok", so one unusable header does not fail it.
  const std::string ok =
      create(server.url("/ok"), {{"transport", "http"}, {"headers", {{"X-Ok", "1"}, {"X-Bad", "a\nb"}}}});
  // Without a stored token, the empty Authorization header checked below would prove nothing.
  value("set_mcp_bearer_token", {{"serverId", ok}, {"token", "stored-token"}});
  // The reply carries every one of these keys even when there is nothing to report, so the
  // comparison is against explicit nulls. `expected` starts as a copy and is changed from case to
  // case.
  const json nulls{
      {"error", nullptr},          {"authorization_server_url", nullptr}, {"authorization_endpoint", nullptr},
      {"token_endpoint", nullptr}, {"registration_endpoint", nullptr},    {"scopes_supported", nullptr}};
  json expected = nulls;
  expected["status"] = "ok";
  EXPECT_EQ(value("probe_mcp_endpoint", {{"serverId", ok}}), expected);
  // The exact vector checks two things at once: the probe made a single request, and that request
  // had no Authorization value.
  EXPECT_EQ(authorizations, std::vector<std::string>{""});

  expected["status"] = "error";
  expected["error"] = "OAuth discovery failed: Missing WWW-Authenticate header";
  EXPECT_EQ(value("probe_mcp_endpoint", {{"serverId", create(server.url("/locked"), {{"transport", "http"}})}}),
            expected);
  // The status stays "error" from the previous case. The endpoint given here would answer "ok", so
  // the result depends on the transport and not on the address.
  expected["error"] = "Probe only applies to HTTP transport";
  EXPECT_EQ(value("probe_mcp_endpoint",
                  {{"serverId", create(server.url("/ok"), {{"transport", "stdio"}, {"command", "x"}})}}),
            expected);
  // An unreadable configuration is probed as HTTP; without an endpoint there is nothing to probe.
  const std::string broken = create("", {{"transport", "stdio"}, {"command", "x"}});
  // The damaged text is written by SQL, since a command takes a configuration as JSON and not as
  // raw text. The server was created as stdio, yet the error speaks of HTTP, which shows the
  // fallback for a configuration that cannot be parsed.
  db->main().execute("UPDATE tools SET config = '{bad' WHERE id = ?", broken);
  EXPECT_EQ(rejection("probe_mcp_endpoint", {{"serverId", broken}}), "HTTP MCP server has no endpoint");
  const std::string nowhere = value("create_mcp_server", {{"name", "n"}, {"endpoint", "http://127.0.0.1:1/mcp"}})["id"];
  // An endpoint that cannot be reached rejects the command, whereas an endpoint that answers with
  // an unusable 401 gives a normal reply with status "error".
  EXPECT_TRUE(rejection("probe_mcp_endpoint", {{"serverId", nowhere}}).starts_with("Failed to probe endpoint: "));
}

TEST_F(McpCommandTest, TestsListingsAndPromptsAgainstServerEverything) {
  // The form is tested without being saved, so there is no row or id for this connection.
  const json tools = value("test_mcp_stdio_connection", {{"config", everything_form()}});
  // An assertion that ends the test, because the next lines index the first element.
  ASSERT_GT(tools.size(), 3u);
  // A tested tool is described by exactly two fields, one of them its name.
  EXPECT_EQ(tools[0].size(), 2u);
  EXPECT_TRUE(tools[0]["name"].is_string());
  EXPECT_FALSE(state->mcp_manager->cached("anything"));

  auto http_server = servers::everything_http();
  const json http_tools = value("test_mcp_connection", {{"endpoint", http_server->url()}});
  // The same server is reached over both transports, so the two listings must agree in length.
  EXPECT_EQ(http_tools.size(), tools.size());
  EXPECT_TRUE(rejection("test_mcp_connection", {{"endpoint", "http://127.0.0.1:1/mcp"}})
                  .starts_with("Failed to connect to MCP server via HTTP: "));

  // A disabled saved server is connected for its listing, and its prompts are offered only when enabled.
  const std::string id = value("create_mcp_server", {{"name", "everything"}, {"config", everything_form()}})["id"];
  // Creation enabled the server, so this toggle disables it before the listing.
  value("toggle_mcp_server", {{"id", id}});
  // A saved server's client offers roots, so the server adds its roots tool.
  EXPECT_GE(value("list_mcp_server_tools", {{"id", id}}).size(), tools.size());
  // Unlike the unsaved test above, listing a saved server leaves its connection in the manager's
  // cache under the server's id.
  EXPECT_TRUE(state->mcp_manager->cached(id));
  // Neither the disabled server nor the unknown id is an error; both are simply left out, which
  // gives an empty array.
  EXPECT_EQ(value("list_mcp_prompts", {{"serverIds", {id, "missing"}}}), json::array());
  // The second toggle enables the server again, so the same request now returns its prompts.
  value("toggle_mcp_server", {{"id", id}});
  const json prompts = value("list_mcp_prompts", {{"serverIds", {id}}});
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0]["server_id"], id);
  EXPECT_EQ(prompts[0]["server_name"], "everything");
  // Picks the first prompt without arguments, because it can be fetched with an empty object
  // whatever the server's prompts are called. The value stays null until one is found, which also
  // stops later prompts from replacing it.
  json simple;
  for (const auto& p : prompts[0]["prompts"]) {
    if (p["arguments"].empty() && simple.is_null()) simple = p;
  }
  ASSERT_FALSE(simple.is_null()) << prompts.dump();
  const json text =
      value("get_mcp_prompt", {{"serverId", id}, {"name", simple["name"]}, {"arguments", json::object()}});
  EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty());
  // The same prompt has just been fetched successfully, so the refusal comes from the added
  // argument with its path.
  EXPECT_TRUE(rejection("get_mcp_prompt",
                        {{"serverId", id}, {"name", simple["name"]}, {"arguments", {{"path", "/etc/shadow"}}}})
                  .starts_with("Blocked: "));

  const std::string conversation = value("create_conversation", {{"req", {{"title", "c"}}}})["id"];
  // A new conversation enables the enabled tools and servers; rows come without credential.
  const json enabled = value("get_conversation_mcp_servers", {{"conversationId", conversation}});
  // An empty list would let the loop below pass without checking a single row.
  EXPECT_FALSE(enabled.empty());
  for (const auto& t : enabled) EXPECT_FALSE(t.contains("auth_token"));
  EXPECT_TRUE(value("disconnect_mcp_server", {{"id", id}}).is_null());
  EXPECT_FALSE(state->mcp_manager->cached(id));
  // Disconnecting a server that has no connection any more succeeds in the same way.
  EXPECT_TRUE(value("disconnect_mcp_server", {{"id", id}}).is_null());
}

// A protected MCP endpoint (loopback) whose authorisation server is oauth2-mock-server.
class McpOAuthTest : public McpCommandTest {
 protected:
  McpOAuthTest() {
    ::setenv("REQUEST_LOG", (dir.path() / "token-requests.jsonl").c_str(), 1);
    // The log path is set before this line because a child process takes its environment at the
    // moment it starts; set later, the variable would not reach the server and `token_requests`
    // would find nothing.
    oauth = std::make_unique<servers::NodeHttpServer>(
        std::vector<std::string>{servers::source_dir() + "/app/src/mcp/testing/oauth_server.mjs",
                                 servers::source_dir() + "/deps/node_modules/oauth2-mock-server/dist/index.mjs"},
        "PORT", "");
    issuer = oauth->url();
    // Discovery runs as a chain: the 401 names the /prm address in its header, and that document
    // names the authorisation server. Both handlers build their answers when a request arrives, so
    // a test can point `as_url` elsewhere after the server has started.
    resource.server().Get("/mcp", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + resource.url("/prm") + "\"");
    });
    resource.server().Get("/prm", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"resource", resource.url("/mcp")}, {"authorization_servers", {as_url}}}.dump(),
                      "application/json");
    });
    resource.start();
    as_url = issuer;
  }

  // Rereads the whole log on each call, one JSON object per line in the order written. If no token
  // request has been made and the file does not exist, the stream fails to open and the result is
  // an empty list.
  std::vector<json> token_requests() {
    std::ifstream in(dir.path() / "token-requests.jsonl");
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  // Starts the sign-in, lets the "browser" follow the authorisation URL to the loopback redirect.
  json sign_in(const std::string& id) {
    const json started = value("start_mcp_oauth", {{"serverId", id}});
    // The client follows the redirects from the authorisation page to the app's own listener, so
    // the final text comes from that listener. The flow is still pending afterwards: nothing is
    // stored until the test calls `complete_mcp_oauth`.
    const auto browser = http::Client().get(started["auth_url"].get<std::string>());
    EXPECT_EQ(browser.status, 200);
    EXPECT_NE(browser.body.find("Authorization complete."), std::string::npos);
    return started;
  }

  std::unique_ptr<servers::NodeHttpServer> oauth;
  std::string issuer, as_url;
  // Declared last so that it is destroyed first: its handlers read `as_url` and must not run once
  // that string is gone.
  http::LoopbackServer resource;
};

TEST_F(McpOAuthTest, SignInStoresAnEncryptedGrantThatRenewsAndRevokes) {
  const std::string id = value("create_mcp_server", {{"name", "locked"}, {"endpoint", resource.url("/mcp")}})["id"];
  const json probe = value("probe_mcp_endpoint", {{"serverId", id}});
  EXPECT_EQ(probe["status"], "needs_oauth");
  EXPECT_EQ(probe["token_endpoint"], issuer + "/token");
  // This server offers no registration endpoint, so the sign-in falls back to the fixed client id
  // that the authorisation URL is checked for below.
  EXPECT_EQ(probe["registration_endpoint"], nullptr);
  EXPECT_EQ(value("check_mcp_oauth_status", {{"serverId", id}}),
            (json{{"is_authorized", false}, {"token_expires_at", nullptr}}));

  const json started = sign_in(id);
  EXPECT_NE(started["auth_url"].get<std::string>().find("client_id=lumadrift-desktop"), std::string::npos);
  // Taken before the exchange to bound the expiry from below, with a token lifetime of 3600
  // seconds. If this reads 1000, the token is issued at 1002 and the check runs at 1003, the
  // stored 4602 lies between 4600 and 4603.
  const int64_t before = unix_now();
  const json completed = value("complete_mcp_oauth", {{"serverId", id}});
  EXPECT_FALSE(completed.contains("auth_token"));
  const json config = stored_config(id);
  EXPECT_EQ(config["transport"], "http");
  EXPECT_EQ(config["auth_type"], "oauth");
  // A reference into `config`, which is a local copy; the later revocation changes the row but not
  // these values.
  const json& metadata = config["oauth_metadata"];
  EXPECT_EQ(metadata["authorization_server_url"], issuer);
  EXPECT_EQ(metadata["client_id"], "lumadrift-desktop");
  EXPECT_EQ(metadata["token_endpoint"], issuer + "/token");
  EXPECT_EQ(metadata["is_authorized"], true);
  EXPECT_GE(metadata["token_expires_at"].get<int64_t>(), before + 3600);
  EXPECT_LE(metadata["token_expires_at"].get<int64_t>(), unix_now() + 3600);

  // The code was exchanged with the verifier and the resource, by a public client.
  auto requests = token_requests();
  // Log entries are indexed from here on, so a wrong count ends the test at once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"]["grant_type"], "authorization_code");
  EXPECT_EQ(requests[0]["body"]["client_id"], "lumadrift-desktop");
  EXPECT_EQ(requests[0]["body"]["resource"], resource.url("/mcp"));
  // The exchange must repeat the redirect address the sign-in was started with, so it is compared
  // with the value from the start reply.
  EXPECT_EQ(requests[0]["body"]["redirect_uri"], started["redirect_uri"]);
  EXPECT_TRUE(requests[0]["body"].contains("code_verifier"));

  // The grant is stored sealed; its access token is what connections send.
  const auto stored = row(id);
  ASSERT_TRUE(stored.auth_token);
  // The column holds one sealed JSON object with both tokens, not a bare access token.
  const json grant = json::parse(crypto::decrypt(*stored.auth_token));
  EXPECT_TRUE(grant["access_token"].is_string());
  EXPECT_TRUE(grant["refresh_token"].is_string());
  // The manager returns the bare token here, without a scheme in front of it.
  EXPECT_EQ(state->mcp_manager->get_http_auth_header(stored), grant["access_token"].get<std::string>());
  const json status = value("check_mcp_oauth_status", {{"serverId", id}});
  EXPECT_EQ(status["is_authorized"], true);
  EXPECT_EQ(status["token_expires_at"], metadata["token_expires_at"]);

  // A rejected access token is renewed with the refresh token at the stored token endpoint.
  auto renewed = state->mcp_manager->refresh_oauth(stored, grant["access_token"].get<std::string>());
  ASSERT_TRUE(std::holds_alternative<models::Tool>(renewed));
  const json renewed_grant = json::parse(crypto::decrypt(*std::get<models::Tool>(renewed).auth_token));
  EXPECT_TRUE(renewed_grant["access_token"].is_string());
  EXPECT_TRUE(renewed_grant["refresh_token"].is_string());
  requests = token_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["body"]["grant_type"], "refresh_token");
  // The renewal has to present the refresh token from the first grant, which was read before the
  // row changed.
  EXPECT_EQ(requests[1]["body"]["refresh_token"], grant["refresh_token"]);

  EXPECT_TRUE(value("revoke_mcp_oauth", {{"serverId", id}}).is_null());
  EXPECT_FALSE(row(id).auth_token);
  const json revoked = stored_config(id);
  EXPECT_EQ(revoked["auth_type"], "oauth");
  // Revoking drops the credential and the expiry but keeps the server, client id, scopes and token
  // endpoint. The authentication type stays "oauth", so the server still counts as one that needs
  // a sign-in.
  EXPECT_EQ(revoked["oauth_metadata"], (json{{"authorization_server_url", issuer},
                                             {"client_id", "lumadrift-desktop"},
                                             {"scopes", metadata["scopes"]},
                                             {"token_endpoint", issuer + "/token"},
                                             {"is_authorized", false}}));
  EXPECT_EQ(value("check_mcp_oauth_status", {{"serverId", id}}),
            (json{{"is_authorized", false}, {"token_expires_at", nullptr}}));
}

TEST_F(McpOAuthTest, AConfidentialClientKeepsItsSecretSealedAndAuthenticatesWithIt) {
  // An authorisation server front (metadata and registration) whose token and authorisation
  // endpoints are the real server's.
  http::LoopbackServer front;
  json registration_request;
  front.server().Get("/.well-known/oauth-authorization-server", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"issuer", front.url("")},
                         {"authorization_endpoint", issuer + "/authorize"},
                         {"token_endpoint", issuer + "/token"},
                         {"registration_endpoint", front.url("/register")},
                         {"code_challenge_methods_supported", {"S256"}},
                         {"scopes_supported", {"mcp"}}}
                        .dump(),
                    "application/json");
  });
  // The reply contains a field the client does not know, which must not break the registration.
  // The secret has a space and a slash so that the encoding checked at the end makes a visible
  // difference.
  front.server().Post("/register", [&](const httplib::Request& req, httplib::Response& res) {
    registration_request = json::parse(req.body);
    res.status = 201;
    res.set_content(R"({"client_id":"registered","client_secret":"s e/cret","extra":1})", "application/json");
  });
  front.start();
  // Replaces the server named by the fixture's resource document. This works after the start
  // because the document is built for each request, but it must happen before the sign-in begins.
  as_url = front.url("");
  const std::string id = value("create_mcp_server", {{"name", "locked"}, {"endpoint", resource.url("/mcp")}})["id"];

  const json started = sign_in(id);
  // The client registers as a public one with the method "none", yet the server issues a secret.
  // The checks below show that the issued secret decides how the token endpoint is called.
  EXPECT_EQ(registration_request, (json{{"redirect_uris", {started["redirect_uri"]}},
                                        {"client_name", "LumaDrift Desktop"},
                                        {"token_endpoint_auth_method", "none"},
                                        {"grant_types", {"authorization_code", "refresh_token"}},
                                        {"response_types", {"code"}}}));
  EXPECT_NE(started["auth_url"].get<std::string>().find("&scope=mcp&"), std::string::npos);
  value("complete_mcp_oauth", {{"serverId", id}});
  const auto stored = row(id);
  EXPECT_EQ(stored.auth_token->find("s e/cret"), std::string::npos);
  EXPECT_EQ(json::parse(crypto::decrypt(*stored.auth_token))["client_secret"], "s e/cret");
  // The braces build a one-element array, so the scopes are stored as a list and not as a single
  // text.
  EXPECT_EQ(stored_config(id)["oauth_metadata"]["scopes"], json{"mcp"});

  const auto grant = state->mcp_manager->oauth_state(stored);
  ASSERT_TRUE(grant);
  auto renewed = state->mcp_manager->refresh_oauth(stored, grant->first.access_token);
  ASSERT_TRUE(std::holds_alternative<models::Tool>(renewed));
  // The renewal writes a new grant, and the client secret has to be carried over into it;
  // otherwise the next renewal could not authenticate.
  EXPECT_EQ(json::parse(crypto::decrypt(*std::get<models::Tool>(renewed).auth_token))["client_secret"], "s e/cret");
  const auto requests = token_requests();
  ASSERT_EQ(requests.size(), 2u);
  // Id and secret are form-encoded before they are joined and put into Base64. In "s e/cret" the
  // space becomes + and the slash %2F, giving "registered:s+e%2Fcret".
  const std::string basic = "Basic " + base64_encode(std::string("registered:s+e%2Fcret"));
  // Covers both the code exchange and the renewal. With the credentials in the header, the client
  // id must not be repeated in the body.
  for (const auto& r : requests) {
    EXPECT_EQ(r["authorization"], basic);
    EXPECT_FALSE(r["body"].contains("client_id")) << r.dump();
  }
}

TEST_F(McpOAuthTest, ARedirectThatDoesNotBelongToTheSignInWritesNothing) {
  const std::string id = value("create_mcp_server", {{"name", "locked"}, {"endpoint", resource.url("/mcp")}})["id"];
  const json started = value("start_mcp_oauth", {{"serverId", id}});
  // Starting again for the same server replaces the pending flow, so the two replies carry
  // different listeners.
  const json restarted = value("start_mcp_oauth", {{"serverId", id}});
  // The first flow's listener is gone once a second sign-in replaced it.
  EXPECT_THROW(http::Client().get(started["redirect_uri"].get<std::string>() + "?code=c&state=s"), std::exception);
  // The listener accepts this redirect; the wrong state is noticed when the sign-in is completed.
  http::Client().get(restarted["redirect_uri"].get<std::string>() + "?code=c&state=forged");
  EXPECT_EQ(rejection("complete_mcp_oauth", {{"serverId", id}}),
            "OAuth state mismatch: the redirect does not belong to this sign-in");
  // The state is compared before the code is exchanged, so the authorisation server has received
  // no token request.
  EXPECT_TRUE(token_requests().empty());
  EXPECT_FALSE(row(id).auth_token);
  EXPECT_EQ(stored_config(id), (json{{"transport", "http"}}));
  // The failed completion has used up the pending flow, so a second attempt finds nothing and the
  // user has to start again.
  EXPECT_EQ(rejection("complete_mcp_oauth", {{"serverId", id}}), "No pending OAuth for this server");

  const std::string stdio =
      value("create_mcp_server", {{"name", "s"}, {"config", {{"transport", "stdio"}, {"command", "x"}}}})["id"];
  EXPECT_EQ(rejection("start_mcp_oauth", {{"serverId", stdio}}), "OAuth is only supported for HTTP transport");
}

}  // namespace
}  // namespace lumadrift::app
