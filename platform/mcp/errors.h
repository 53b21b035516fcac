#pragma once
// The error of one MCP request: what the server answered, or why no answer came. Its message is the
// display text every caller shows; the kind and its fields let callers tell the cases apart.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"

namespace lumadrift::mcp {

// A JSON-RPC error object.
struct ErrorObject {
  int64_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;

  nlohmann::json to_json() const;
  // A JSON-RPC "error" member; nullopt when it is not an object with a numeric code.
  static std::optional<ErrorObject> from_json(const nlohmann::json& value);
};

class RequestError : public Error {
 public:
  enum class Kind { Server, Send, Closed, UnexpectedResponse, Cancelled, Timeout, TooManyRounds };

  static RequestError server(ErrorObject error);
  static RequestError send(std::string detail);
  static RequestError closed();
  static RequestError unexpected_response();
  static RequestError cancelled(std::optional<std::string> reason);
  static RequestError timeout(std::chrono::nanoseconds limit);
  static RequestError too_many_rounds(size_t rounds);

  Kind kind() const noexcept { return kind_; }
  // Set for Kind::Server.
  const std::optional<ErrorObject>& server_error() const noexcept { return server_error_; }
  // Set for Kind::Timeout: the limit that ran out.
  std::chrono::nanoseconds limit() const noexcept { return limit_; }
  // Set for Kind::Send: the transport's own text.
  const std::string& detail() const noexcept { return detail_; }

 private:
  RequestError(Kind kind, std::string display) : Error(std::move(display)), kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> server_error_;
  std::chrono::nanoseconds limit_{0};
  std::string detail_;
};

// "PT30S", "PT0.25S": seconds as an ISO 8601 duration, the fraction without trailing zeros.
std::string iso_duration(std::chrono::nanoseconds value);

}  // namespace lumadrift::mcp
