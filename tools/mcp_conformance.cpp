// lumadrift-mcp-conformance: the client side that the MCP conformance suite drives. It is started
// with the server's URL, connects through the program's own MCP client over streamable HTTP, lists
// the tools and calls the ones the scenario offers, answering elicitations with the schema's
// defaults. The scenario name comes from MCP_CONFORMANCE_SCENARIO when the suite sets it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/connection.h"
#include "agent-core/src/mcp/listing.h"
#include "agent-core/src/mcp/result.h"

namespace amcp = lumadrift::agent::mcp;
using nlohmann::json;

namespace {

// Accepts every form with the defaults its schema names.
class DefaultsPrompter final : public amcp::McpElicitationPrompter {
 public:
  amcp::McpElicitationAnswer prompt(const std::string&, const amcp::McpElicitationRequest& request,
                                    const lumadrift::runtime::CancellationToken&) override {
    json content = json::object();
    if (request.requested_schema.is_object() && request.requested_schema.contains("properties")) {
      for (auto it = request.requested_schema["properties"].begin(); it != request.requested_schema["properties"].end(); ++it) {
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
    const std::string type = schema["properties"].value(name.get<std::string>(), json::object()).value("type", std::string("string"));
    args[name.get<std::string>()] = type == "number" || type == "integer" ? json(1) : type == "boolean" ? json(true) : json("test");
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lumadrift-mcp-conformance <server-url>\n");
    return 2;
  }
  const char* scenario = std::getenv("MCP_CONFORMANCE_SCENARIO");
  try {
    auto handler = amcp::LumaDriftClientHandler("conformance", nullptr)
                       .with_client_version("0.12.0")
                       .with_elicitation(std::make_shared<DefaultsPrompter>());
    auto session = amcp::connect_http_service(amcp::McpHttpConfig{.url = argv[1]}, handler);
    const auto& peer = session->peer();
    auto tools = amcp::list_all_tools_bounded(peer, "conformance");
    if (!scenario || std::string(scenario) != "initialize") {
      for (const auto& tool : tools) {
        json params{{"name", tool.value("name", std::string())}, {"arguments", arguments_for(tool)}};
        auto result = amcp::call_tool_with_options(peer, handler.progress().get(), &handler, params, amcp::McpCallOptions{}, nullptr);
        std::printf("%s: %s\n", params["name"].get<std::string>().c_str(), amcp::render_call_tool_result(result).first.c_str());
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
