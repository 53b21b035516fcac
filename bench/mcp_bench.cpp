// MCP client round trips: one tools/call to a local stdio server (a small node server that answers
// at once) and to a loopback HTTP server (a C++ server answering JSON at once, so the figure is the
// client's own cost plus one loopback exchange), and connecting ten stdio servers at once against
// connecting one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/call.h"
#include "agent-core/src/mcp/connection.h"
#include "app/src/mcp/manager.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/mcp/http_transport.h"
#include "platform/mcp/stdio_transport.h"
#include "platform/mcp/testing/servers.h"

namespace {

using nlohmann::json;
namespace amcp = lumadrift::agent::mcp;
namespace proto = lumadrift::mcp;

const json kCall{{"name", "t"}, {"arguments", {{"message", "hello"}}}};

void BM_StdioToolCall(benchmark::State& state) {
  amcp::LumaDriftClientHandler handler("bench", nullptr);
  auto session = amcp::start_client_session(proto::StdioTransport::spawn(proto::testing::fake("scripted", {"echo"})), handler, false);
  for (auto _ : state) {
    auto result = amcp::call_tool_with_options(session->peer(), handler.progress().get(), &handler, kCall, amcp::McpCallOptions{}, nullptr);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_StdioToolCall)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_HttpToolCall(benchmark::State& state) {
  lumadrift::http::LoopbackServer server;
  server.server().Post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
    json m = json::parse(req.body);
    if (!m.contains("id")) {
      res.status = 202;
      return;
    }
    json result = m["method"] == "initialize"
                      ? json{{"protocolVersion", "2025-11-25"}, {"capabilities", {{"tools", json::object()}}}}
                      : json{{"content", {{{"type", "text"}, {"text", "hello"}}}}};
    res.set_content(json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}.dump(), "application/json");
  });
  server.server().Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
  server.start();
  amcp::LumaDriftClientHandler handler("bench", nullptr);
  auto session = amcp::connect_http_service(amcp::McpHttpConfig{.url = server.url("/mcp")}, handler);
  for (auto _ : state) {
    auto result = amcp::call_tool_with_options(session->peer(), handler.progress().get(), &handler, kCall, amcp::McpCallOptions{}, nullptr);
    benchmark::DoNotOptimize(result);
  }
  session.reset();
  server.stop();
}
BENCHMARK(BM_HttpToolCall)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

lumadrift::app::models::Tool row(int i) {
  auto command = proto::testing::fake("scripted", {"echo"});
  lumadrift::app::models::Tool t;
  t.id = "s" + std::to_string(i);
  t.name = t.id;
  t.type = "mcp";
  t.config = json{{"transport", "stdio"}, {"command", "node"}, {"args", command.args}, {"cwd", command.cwd}}.dump();
  return t;
}

// Connecting N servers through connect_multiple; compare N=10 with N=1 (the target: within 1.2x).
void BM_ConnectServers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    lumadrift::app::McpConnectionManager manager;
    std::vector<lumadrift::app::models::Tool> rows;
    for (int i = 0; i < n; ++i) rows.push_back(row(i));
    auto result = manager.connect_multiple(rows);
    if (result.connected.size() != static_cast<size_t>(n)) state.SkipWithError("a server failed to connect");
    state.PauseTiming();
    for (const auto& r : rows) manager.disconnect(r.id);
    result = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectServers)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
