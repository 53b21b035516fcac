// lumadrift-mcp-conformance: the client side that the MCP conformance suite drives. It is started
// with the server's URL and plays the user of the settings screen against the program's own code:
// the server is saved as an HTTP MCP server in a fresh database, its tools are listed through the
// connection manager, and when the server refuses for want of a credential the OAuth sign-in runs
// through the commands the page uses (start, the browser's visit to the authorisation URL, which
// this program makes itself by following its redirects to the loopback listener, then completion)
// before the listing is tried once more (again, a few times at most, when the server then asks for
// more scope). Every tool the server offers is then called, elicitations
// being answered with the defaults of their schema; a call refused for want of a credential or of
// scope signs in again and is tried once more. The scenario name comes from
// MCP_CONFORMANCE_SCENARIO when the suite sets it; the client registered beforehand, when the
// scenario has one, from MCP_CONFORMANCE_CONTEXT ("client_id", "client_secret"), entered into the
// server's configuration as a user would. The configuration also names the suite's client metadata
// document, which the sign-in uses where the authorisation server takes such client ids.
//
// Exit status 0: the tools were listed (and called); 1: the program could not get there.

#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/result.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/config/app_config.h"
#include "app/src/commands/dispatcher.h"
#include "app/src/db/tools.h"
#include "app/src/mcp/auth_error.h"
#include "app/src/mcp/manager.h"
#include "app/src/mcp/token_store.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/secrets/keychain.h"
#include "app/src/secrets/master_key.h"
#include "app/src/state/app_state.h"
#include "platform/http/client.h"
#include "platform/keychain/secret_backend.h"
#include "platform/shell/base/app_handle.h"

namespace amcp = lumadrift::agent::mcp;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace lumadrift;

namespace {

// Accepts every form with the defaults its schema names.
class DefaultsPrompter final : public amcp::McpElicitationPrompter {
 public:
  amcp::McpElicitationAnswer prompt(const std::string&, const amcp::McpElicitationRequest& request,
                                    const runtime::CancellationToken&) override {
    json content = json::object();
    if (request.requested_schema.is_object() && request.requested_schema.contains("properties")) {
      for (auto it = request.requested_schema["properties"].begin(); it != request.requested_schema["properties"].end();
           ++it) {
        if (it->is_object() && it->contains("default")) content[it.key()] = (*it)["default"];
      }
    }
    return {amcp::McpElicitationAnswer::Action::Accept, content};
  }
};

json arguments_for(const json& tool) {
  json args = json::object();
  if (tool.value("name", std::string()) == "add_numbers") return json{{"a", 5}, {"b", 3}};
  const json schema = tool.value("inputSchema", json::object());
  for (const auto& name : schema.value("required", json::array())) {
    if (!name.is_string()) continue;
    const std::string type = schema.value("properties", json::object())
                                 .value(name.get<std::string>(), json::object())
                                 .value("type", std::string("string"));
    args[name.get<std::string>()] = type == "number" || type == "integer" ? json(1)
                                    : type == "boolean"                   ? json(true)
                                                                          : json("test");
  }
  return args;
}

// A folder of our own for the database and the program's data, removed at the end.
struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumadrift-conformance-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
    path = pattern;
    ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Runs one command as the page does and waits for its answer envelope.
json invoke(shell::AppHandle& app, const std::string& command, json args) {
  auto envelope = std::make_shared<std::optional<std::string>>();
  shell::Responder responder([envelope](std::string text) { *envelope = std::move(text); });
  app::dispatch(app,
                shell::Invocation{command, std::make_shared<const json>(std::move(args)), nullptr, "main", responder});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!*envelope && std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!*envelope) return json{{"ok", false}, {"error", command + ": no answer"}};
  return json::parse(**envelope);
}

std::string error_text(const json& envelope) {
  const json& e = envelope.value("error", json());
  return e.is_string() ? e.get<std::string>() : e.dump();
}

json value_of(shell::AppHandle& app, const std::string& command, json args) {
  json envelope = invoke(app, command, std::move(args));
  if (!envelope.value("ok", false)) throw std::runtime_error(command + ": " + error_text(envelope));
  return envelope["value"];
}

// The user's sign-in: start, visit the authorisation URL (its redirect lands on the loopback
// listener), complete.
void sign_in(shell::AppHandle& app, const std::string& id) {
  const json probe = value_of(app, "probe_mcp_endpoint", {{"serverId", id}});
  std::printf("probe: %s\n", probe.dump().c_str());
  const json started = value_of(app, "start_mcp_oauth", {{"serverId", id}});
  const auto visit = http::Client().get(started["auth_url"].get<std::string>());
  std::printf("authorisation page: %d\n", visit.status);
  value_of(app, "complete_mcp_oauth", {{"serverId", id}});
  std::printf("signed in: %s\n", value_of(app, "check_mcp_oauth_status", {{"serverId", id}}).dump().c_str());
}

// The URL the suite's authorisation servers expect as a client metadata document's id.
constexpr const char* kSuiteClientMetadataUrl = "https://conformance-test.local/client-metadata.json";

json server_config() {
  json config{{"transport", "http"}, {"oauth_client_metadata_url", kSuiteClientMetadataUrl}};
  const char* context = std::getenv("MCP_CONFORMANCE_CONTEXT");
  if (!context) return config;
  const json given = json::parse(context, nullptr, false);
  if (!given.is_object()) return config;
  if (given.contains("client_id") && given["client_id"].is_string()) config["oauth_client_id"] = given["client_id"];
  if (given.contains("client_secret") && given["client_secret"].is_string())
    config["oauth_client_secret"] = given["client_secret"];
  return config;
}

int run(const std::string& url, const std::string& scenario) {
  ScratchFolder scratch;
  shell::AppHandle app =
      shell::headless_app(shell::Context{app::config::app_config(), app::config::permission_set(), nullptr});
  // The master key is minted in memory: a run leaves nothing in the user's keyring.
  app::keychain::use_backend_for_testing(std::make_shared<keychain::MemoryBackend>());
  app::crypto::init_encryption_key();
  auto db = std::make_shared<app::Database>(app::Database::open((scratch.path / "data.db").string()));
  auto state = std::make_shared<app::AppState>();
  state->db = db;
  state->active_generations = std::make_shared<app::GenerationRegistry>();
  state->mcp_manager = std::make_shared<app::McpConnectionManager>(app::McpManagerParts{
      .token_store = std::make_shared<app::DbMcpTokenStore>(*db), .prompter = std::make_shared<DefaultsPrompter>()});
  state->pending_oauth = std::make_shared<app::PendingOAuthMap>();
  state->session_grants = std::make_shared<app::SessionGrantsMap>();
  state->bash_manager = std::make_shared<agent::BashSessionManager>();
  state->capabilities = std::make_shared<app::CapabilitiesCache>();
  app.manage(state);

  const std::string id = value_of(app, "create_mcp_server",
                                  {{"name", "conformance"}, {"endpoint", url}, {"config", server_config()}})["id"];
  json listed = invoke(app, "list_mcp_server_tools", {{"id", id}});
  // A server may ask for more scope after a sign-in (step-up): the user signs in again, a few times
  // at most.
  for (int round = 0; round < 3 && !listed.value("ok", false) && app::is_auth_error_message(error_text(listed));
       ++round) {
    std::printf("sign-in needed: %s\n", error_text(listed).c_str());
    sign_in(app, id);
    listed = invoke(app, "list_mcp_server_tools", {{"id", id}});
  }
  if (!listed.value("ok", false)) throw std::runtime_error("list_mcp_server_tools: " + error_text(listed));
  std::printf("tools: %s\n", listed["value"].dump().c_str());
  if (scenario == "initialize") return 0;

  auto connection = state->mcp_manager->get_or_connect(app::db::get_tool(*db, id));
  const auto tools = connection.tools;
  for (const auto& tool : *tools) {
    json params{{"name", tool.value("name", std::string())}, {"arguments", arguments_for(tool)}};
    auto call = [&] {
      return amcp::call_tool_with_options(connection.peer, connection.handler->progress().get(), &*connection.handler,
                                          params, connection.call_options, nullptr);
    };
    json result;
    try {
      result = call();
    } catch (const std::exception& e) {
      const auto* failed = dynamic_cast<const lumadrift::mcp::RequestError*>(&e);
      if (!(failed ? app::is_service_auth_error(*failed) : app::is_auth_error_message(e.what()))) throw;
      std::printf("sign-in needed for %s: %s\n", params["name"].get<std::string>().c_str(), e.what());
      sign_in(app, id);
      connection = state->mcp_manager->get_or_connect(app::db::get_tool(*db, id));
      result = call();
    }
    std::printf("%s: %s\n", params["name"].get<std::string>().c_str(),
                amcp::render_call_tool_result(result).first.c_str());
  }
  state->mcp_manager->disconnect(id);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lumadrift-mcp-conformance <server-url>\n");
    return 2;
  }
  const char* scenario = std::getenv("MCP_CONFORMANCE_SCENARIO");
  try {
    return run(argv[1], scenario ? scenario : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
