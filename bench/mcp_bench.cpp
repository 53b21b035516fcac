// MCP client round trips: one tools/call to a local stdio server (a small node server that answers
// at once) and to a loopback HTTP server (a C++ server answering JSON at once, so the figure is the
// client's own cost plus one loopback exchange), and connecting ten servers at once against
// connecting one. Ten node servers starting at once compete for the cores while the runtime starts,
// so the stdio figure is bounded by node itself: BM_BareNodeStarts gives that floor, and
// BM_ConnectHttpServers (servers that take a fixed time to answer, as remote ones do) shows whether
// the client itself serialises anything.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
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
  auto session = amcp::start_client_session(proto::StdioTransport::spawn(proto::testing::fake("scripted", {"echo"})),
                                            handler, false);
  for (auto _ : state) {
    auto result = amcp::call_tool_with_options(session->peer(), handler.progress().get(), &handler, kCall,
                                               amcp::McpCallOptions{}, nullptr);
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
    auto result = amcp::call_tool_with_options(session->peer(), handler.progress().get(), &handler, kCall,
                                               amcp::McpCallOptions{}, nullptr);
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

// Times connecting all `rows` at once through connect_multiple, each round with a fresh manager.
void time_connecting(benchmark::State& state, const std::vector<lumadrift::app::models::Tool>& rows) {
  for (auto _ : state) {
    lumadrift::app::McpConnectionManager manager;
    auto result = manager.connect_multiple(rows);
    if (result.connected.size() != rows.size()) state.SkipWithError("a server failed to connect");
    state.PauseTiming();
    for (const auto& r : rows) manager.disconnect(r.id);
    result = {};
    state.ResumeTiming();
  }
}

// Connecting N servers through connect_multiple; compare N=10 with N=1 (the target: within 1.2x).
void BM_ConnectServers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<lumadrift::app::models::Tool> rows;
  for (int i = 0; i < n; ++i) rows.push_back(row(i));
  time_connecting(state, rows);
}
BENCHMARK(BM_ConnectServers)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// N bare `node -e 0` processes started at once and waited for: the floor of BM_ConnectServers.
void BM_BareNodeStarts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
      char node[] = "node", flag[] = "-e", code[] = "0";
      char* argv[] = {node, flag, code, nullptr};
      pid_t pid = 0;
      if (posix_spawnp(&pid, "node", nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
    }
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    if (pids.size() != static_cast<size_t>(n)) state.SkipWithError("node did not start");
  }
}
BENCHMARK(BM_BareNodeStarts)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A streamable-HTTP server that answers every request after `latency`, like a remote server would.
std::unique_ptr<lumadrift::http::LoopbackServer> slow_http_server(std::chrono::milliseconds latency) {
  auto server = std::make_unique<lumadrift::http::LoopbackServer>();
  server->server().Post("/mcp", [latency](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(latency);
    json m = json::parse(req.body);
    if (!m.contains("id")) {
      res.status = 202;
      return;
    }
    json result = json::object();
    if (m["method"] == "initialize")
      result = {{"protocolVersion", "2025-11-25"}, {"capabilities", {{"tools", json::object()}}}};
    else if (m["method"] == "tools/list")
      result = {{"tools", {{{"name", "t"}, {"inputSchema", {{"type", "object"}}}}}}};
    res.set_content(json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}.dump(), "application/json");
  });
  server->server().Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
  server->start();
  return server;
}

// Connecting N HTTP servers through connect_multiple; each answers in 20 ms.
void BM_ConnectHttpServers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<lumadrift::http::LoopbackServer>> servers;
  std::vector<lumadrift::app::models::Tool> rows;
  for (int i = 0; i < n; ++i) {
    servers.push_back(slow_http_server(std::chrono::milliseconds(20)));
    lumadrift::app::models::Tool t;
    t.id = "h" + std::to_string(i);
    t.name = t.id;
    t.type = "mcp";
    t.endpoint = servers.back()->url("/mcp");
    t.config = json{{"transport", "http"}}.dump();
    rows.push_back(t);
  }
  time_connecting(state, rows);
  for (auto& server : servers) server->stop();
}
BENCHMARK(BM_ConnectHttpServers)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
