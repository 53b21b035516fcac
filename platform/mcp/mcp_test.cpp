#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/testing/eventually.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/mcp/http_transport.h"
#include "platform/mcp/peer.h"
#include "platform/mcp/stdio_transport.h"
#include "platform/mcp/testing/servers.h"

namespace lumadrift::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class BareHandler : public ClientHandler {
 public:
  json client_info() const override {
    return json{{"protocolVersion", kProtocol2025},
                {"capabilities", json::object()},
                {"clientInfo", {{"name", "lumadrift"}, {"version", "0.1.0"}}}};
  }
  RequestOutcome handle_request(const std::string& method, const json&, const runtime::CancellationToken&) override {
    if (method == "ping") return json::object();
    return ErrorObject{-32601, method, {}};
  }
  void handle_notification(const std::string&, const json&) override {}
};

std::shared_ptr<Peer> stdio_peer(const StdioCommand& command, StdioLimits limits = {}) {
  auto peer = Peer::create(StdioTransport::spawn(command, limits), std::make_shared<BareHandler>());
  peer->start();
  peer->initialize({}, 20s);
  return peer;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TempFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("ld-mcp-" + std::to_string(::getpid()) + "-" +
                                                                         std::to_string(reinterpret_cast<uintptr_t>(this)));
  ~TempFile() { std::filesystem::remove(path); }
};

void expect_echo(Peer& peer) {
  json tools = peer.request("tools/list", json::object(), {.idle = 20s});
  bool has_echo = false;
  for (const auto& t : tools["tools"]) has_echo = has_echo || t["name"] == "echo";
  EXPECT_TRUE(has_echo);
  json result = peer.request("tools/call", json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}}, {.idle = 20s});
  EXPECT_EQ(result["content"][0]["text"], "Echo: hi");
}

TEST(McpStdio, TalksToTheReferenceServerInItsOwnProcessGroup) {
  auto transport = StdioTransport::spawn(testing::everything_stdio());
  const int pid = transport->pid();
  EXPECT_EQ(::getpgid(pid), pid);
  auto peer = Peer::create(std::move(transport), std::make_shared<BareHandler>());
  peer->start();
  peer->initialize({}, 20s);
  auto info = peer->server_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["protocolVersion"], "2025-11-25");
  EXPECT_EQ((*info)["serverInfo"]["name"], "mcp-servers/everything");
  expect_echo(*peer);
  peer->close();
  // The whole group is gone shortly after the close.
  EXPECT_TRUE(test_support::eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST(McpStdio, FaultyServersCostBoundedTime) {
  {
    TempFile log;
    auto command = testing::fake("scripted", {"hang"});
    command.env.emplace_back("MCP_FAKE_LOG", log.path.string());
    auto peer = stdio_peer(command);
    try {
      peer->request("tools/call", json{{"name", "t"}}, {.idle = 300ms});
      FAIL() << "no time-out";
    } catch (const RequestError& e) {
      EXPECT_EQ(e.kind(), RequestError::Kind::Timeout);
      EXPECT_STREQ(e.what(), "request timeout after PT0.3S");
    }
    EXPECT_TRUE(test_support::eventually(
        [&] { return read_file(log.path).find(R"("reason":"request timeout")") != std::string::npos; }));
  }
  {
    auto peer = stdio_peer(testing::fake("scripted", {"die"}));
    try {
      peer->request("tools/call", json{{"name", "t"}}, {.idle = 20s});
      FAIL() << "no failure";
    } catch (const RequestError& e) {
      EXPECT_STREQ(e.what(), "Transport closed");
    }
  }
  {
    auto peer = stdio_peer(testing::fake("scripted", {"invalid"}));
    json result = peer->request("tools/call", json{{"name", "t"}, {"arguments", {{"a", 1}}}}, {.idle = 20s});
    EXPECT_EQ(result["content"][0]["text"], R"({"a":1})");
  }
  {
    StdioLimits limits;
    limits.max_message_bytes = 1 << 20;
    auto peer = stdio_peer(testing::fake("scripted", {"flood"}), limits);
    try {
      peer->request("tools/call", json{{"name", "t"}}, {.idle = 20s});
      FAIL() << "no failure";
    } catch (const RequestError& e) {
      EXPECT_STREQ(e.what(), "Transport closed");
    }
  }
}

TEST(McpStdio, ProgressRestartsTheIdleLimitOnlyWhenAsked) {
  // The server reports progress every 100 ms and answers after 4 s: the idle limit is many progress
  // reports long, so only a missing reset (never a slow report) makes the call run into it.
  auto peer = stdio_peer(testing::fake("scripted", {"progress", "4000"}));
  json result = peer->request("tools/call", json{{"name", "t"}}, {.idle = 1500ms, .hard = 60s, .reset_on_progress = true});
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().rfind("done", 0), 0u);
  try {
    peer->request("tools/call", json{{"name", "t"}}, {.idle = 1500ms, .hard = 60s, .reset_on_progress = false});
    FAIL() << "no time-out";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.limit(), 1500ms);
  }
  try {
    peer->request("tools/call", json{{"name", "t"}}, {.idle = 1500ms, .hard = 2500ms, .reset_on_progress = true});
    FAIL() << "no time-out";
  } catch (const RequestError& e) {
    EXPECT_STREQ(e.what(), "request timeout after PT2.5S");
  }
}

TEST(McpStdio, MissingProgramFailsToStart) {
  auto command = testing::node_command({});
  command.program = "no-such-program-here";
  EXPECT_THROW(StdioTransport::spawn(command), Error);
}

TEST(McpHttp, TalksToTheReferenceServerWithASession) {
  auto server = testing::everything_http();
  auto transport = std::make_unique<HttpTransport>(HttpTransportConfig{.url = server->url()}, http::Client());
  auto* raw = transport.get();
  auto peer = Peer::create(std::move(transport), std::make_shared<BareHandler>());
  peer->start();
  peer->initialize({}, 20s);
  EXPECT_TRUE(raw->session_id().has_value());
  expect_echo(*peer);
  peer->close();
}

// The client offers its newest revision and works on in an older one the server answers with,
// naming it on every later request; a revision it does not speak ends the handshake.
TEST(McpHttp, NegotiatesAnOlderRevision) {
  for (const std::string answered : {"2025-06-18", "2024-11-05", "2099-01-01"}) {
    std::mutex mutex;
    std::vector<std::string> offered, named;  // initialize's protocolVersion; later requests' header
    http::LoopbackServer server;
    server.server().Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
      json m = json::parse(req.body);
      std::lock_guard lock(mutex);
      if (m["method"] == "initialize") {
        offered.push_back(m["params"]["protocolVersion"]);
        res.set_content(json{{"jsonrpc", "2.0"},
                             {"id", m["id"]},
                             {"result", {{"protocolVersion", answered}, {"capabilities", json::object()}}}}
                            .dump(),
                        "application/json");
      } else if (m.contains("id")) {
        named.push_back(req.get_header_value("MCP-Protocol-Version"));
        res.set_content(json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", {{"tools", json::array()}}}}.dump(),
                        "application/json");
      } else {
        res.status = 202;
      }
    });
    server.server().Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
    server.start();
    auto peer =
        Peer::create(std::make_unique<HttpTransport>(HttpTransportConfig{.url = server.url("/mcp")}, http::Client()),
                     std::make_shared<BareHandler>());
    peer->start();
    if (answered == "2099-01-01") {
      EXPECT_THROW(peer->initialize({}, 5s), RequestError);
    } else {
      peer->initialize({}, 5s);
      EXPECT_EQ(peer->protocol_version(), answered);
      peer->request("tools/list", json::object(), {.idle = 5s});
      std::lock_guard lock(mutex);
      EXPECT_EQ(named, std::vector<std::string>{answered});
    }
    peer->close();
    std::lock_guard lock(mutex);
    EXPECT_EQ(offered, std::vector<std::string>{"2025-11-25"}) << answered;
  }
}

TEST(McpHttp, ResumesABrokenEventStreamAndEndsTheSession) {
  std::mutex mutex;
  std::vector<std::string> seen;  // method, Last-Event-ID, session id
  http::LoopbackServer server;
  server.server().Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    json m = json::parse(req.body);
    {
      std::lock_guard lock(mutex);
      seen.push_back("POST " + m.value("method", std::string("-")) + " " + req.get_header_value("Mcp-Session-Id"));
    }
    if (m["method"] == "initialize") {
      res.set_header("Mcp-Session-Id", "s-1");
      res.set_content(json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}}}}.dump(),
                      "application/json");
    } else if (m.contains("id")) {
      // The stream names an event id and a retry time, then breaks before the answer.
      res.set_content("id: e-1\nretry: 50\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"level\":\"info\",\"data\":\"x\"}}\n\n",
                      "text/event-stream");
    } else {
      res.status = 202;
    }
  });
  server.server().Get("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string last = req.get_header_value("Last-Event-ID");
    {
      std::lock_guard lock(mutex);
      seen.push_back("GET " + last);
    }
    if (last == "e-1") {
      res.set_content("id: e-2\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"ok\":true}}\n\n", "text/event-stream");
    } else {
      res.status = 405;
    }
  });
  server.server().Delete("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen.push_back("DELETE " + req.get_header_value("Mcp-Session-Id"));
    res.status = 200;
  });
  server.start();
  auto peer = Peer::create(std::make_unique<HttpTransport>(HttpTransportConfig{.url = server.url("/mcp")}, http::Client()),
                           std::make_shared<BareHandler>());
  peer->start();
  peer->initialize({}, 5s);
  json result = peer->request("tools/list", json::object(), {.idle = 5s});
  EXPECT_EQ(result["ok"], true);
  peer->close();
  EXPECT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(mutex);
    return std::find(seen.begin(), seen.end(), "DELETE s-1") != seen.end();
  }));
  std::lock_guard lock(mutex);
  std::string all;
  for (const auto& s : seen) all += s + "\n";
  EXPECT_NE(all.find("POST tools/list s-1"), std::string::npos) << all;
  EXPECT_NE(all.find("GET e-1"), std::string::npos) << all;
  EXPECT_NE(all.find("DELETE s-1"), std::string::npos) << all;
}

TEST(McpHttp, CredentialsTravelOnlyOverHttpsOrLoopback) {
  EXPECT_THROW(HttpTransport(HttpTransportConfig{.url = "http://example.com/mcp", .bearer_token = "t"}, http::Client()), Error);
  EXPECT_NO_THROW(HttpTransport(HttpTransportConfig{.url = "http://127.0.0.1:9/mcp", .bearer_token = "t"}, http::Client()));
  EXPECT_NO_THROW(HttpTransport(HttpTransportConfig{.url = "https://example.com/mcp", .bearer_token = "t"}, http::Client()));
  EXPECT_NO_THROW(HttpTransport(HttpTransportConfig{.url = "http://example.com/mcp"}, http::Client()));
}

TEST(McpText, DurationsUrlsAndEscapes) {
  EXPECT_EQ(iso_duration(30s), "PT30S");
  EXPECT_EQ(iso_duration(600s), "PT600S");
  EXPECT_EQ(iso_duration(250ms), "PT0.25S");
  EXPECT_EQ(redact_url("https://user:pw@host.example:8443/mcp?key=secret#x"), "https://host.example:8443/mcp");
  EXPECT_EQ(escape_for_log("a\x1b[31mb\nc"), "a\\x1b[31mb\\nc");
  EXPECT_EQ(escape_for_log(std::string(10, 'x'), 4), "xxxx...");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_TRUE(is_loopback_host("[::1]"));
  EXPECT_FALSE(is_loopback_host("127.0.0.1.example.com"));
}

}  // namespace
}  // namespace lumadrift::mcp
