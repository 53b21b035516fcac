#pragma once
// A transport carries JSON-RPC messages between the client and one MCP server. The peer starts it
// with three callbacks, which the transport calls from its own threads.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/mcp/errors.h"

namespace lumadrift::mcp {

struct TransportEvents {
  // One message from the server (a response, a request or a notification).
  std::function<void(nlohmann::json)> on_message;
  // A request (by its id) that the transport could not deliver or whose answer it could not read.
  std::function<void(const nlohmann::json& id, RequestError)> on_request_failed;
  // The connection ended; no message follows. Called at most once.
  std::function<void(std::string reason)> on_closed;
};

class Transport {
 public:
  virtual ~Transport() = default;

  virtual void start(TransportEvents events) = 0;
  // Sends one message. Throws RequestError (Send or Closed) when it cannot be handed over; a
  // request's later failure arrives through on_request_failed.
  virtual void send(const nlohmann::json& message) = 0;
  // Ends the connection; idempotent and never blocks for long.
  virtual void close() = 0;

  // Nobody waits for the request `id` any more: the transport stops reading its answer (an HTTP
  // request is closed). Never blocks.
  virtual void abandon(const nlohmann::json& /*id*/) {}

  // The negotiated protocol version, for transports that repeat it on every exchange.
  virtual void set_protocol_version(const std::string&) {}
  // The start-up handshake has completed (the HTTP transport then opens the server's stream).
  virtual void started(bool /*stateless*/) {}
};

}  // namespace lumadrift::mcp
