// links: ld_mcp
// What an MCP server sends: each line of the input is one message, read as the transports read them
// and handed to a connection with two requests waiting (ids 1 and 2), so responses, errors, progress,
// server requests, subscriptions and garbage all reach the connection's own routing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/mcp/inbound.h"
#include "platform/mcp/peer.h"
#include "platform/mcp/transport.h"

namespace mcp = lumadrift::mcp;
using nlohmann::json;

namespace {

class QuietHandler : public mcp::ClientHandler {
 public:
  json client_info() const override {
    return {{"protocolVersion", "2025-06-18"},
            {"capabilities", {{"roots", json::object()}, {"elicitation", json::object()}}},
            {"clientInfo", {{"name", "fuzz"}, {"version", "1"}}}};
  }
  RequestOutcome handle_request(const std::string&, const json&,
                                const lumadrift::runtime::CancellationToken&) override {
    return mcp::ErrorObject{-32601, "Method not found", std::nullopt};
  }
  void handle_notification(const std::string&, const json&) override {}
};

// Keeps the connection's callbacks; what the connection sends goes nowhere.
class SinkTransport : public mcp::Transport {
 public:
  explicit SinkTransport(mcp::TransportEvents* events) : events_(events) {}
  void start(mcp::TransportEvents events) override { *events_ = std::move(events); }
  void send(const json&) override {}
  void close() override {
    if (closed_) return;
    closed_ = true;
    if (events_->on_closed) events_->on_closed("closed by client");
  }

 private:
  mcp::TransportEvents* events_;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mcp::TransportEvents events;
  auto peer = mcp::Peer::create(std::make_unique<SinkTransport>(&events), std::make_shared<QuietHandler>());
  peer->start();
  using std::chrono_literals::operator""h;
  auto first = peer->send_request("tools/list", json::object(), {.idle = 1h});
  auto second = peer->send_request("tools/call", json{{"name", "t"}}, {.idle = 1h, .reset_on_progress = true});
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto message = mcp::parse_server_message(text.substr(start, end - start)))
      events.on_message(std::move(*message));
    start = end + 1;
  }
  peer->close();
  return 0;
}
