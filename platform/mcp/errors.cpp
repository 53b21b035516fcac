/*
 * Builds the error value of a failed MCP request and converts JSON-RPC error objects to and from
 * JSON. Each factory has the display text formatted once, at construction, and then fills in the
 * field that belongs to its kind, if there is one. Fields of other kinds keep their defaults, so
 * callers need to look at kind() first.
 */
#include "platform/mcp/errors.h"

#include <fmt/format.h>

namespace lumadrift::mcp {

nlohmann::json ErrorObject::to_json() const {
  nlohmann::json out{{"code", code}, {"message", message}};
  if (data) out["data"] = *data;
  return out;
}

std::optional<ErrorObject> ErrorObject::from_json(const nlohmann::json& value) {
  // Strict about the code and lenient about the rest: a missing or non-string message leaves the
  // text empty, while a code such as 1.5 or "7" makes the whole result nullopt.
  if (!value.is_object()) return std::nullopt;
  auto code = value.find("code");
  if (code == value.end() || !code->is_number_integer()) return std::nullopt;
  ErrorObject out;
  out.code = code->get<int64_t>();
  if (auto m = value.find("message"); m != value.end() && m->is_string()) out.message = m->get<std::string>();
  if (auto d = value.find("data"); d != value.end()) out.data = *d;
  return out;
}

RequestError RequestError::server(ErrorObject error) {
  // The text is formatted before error is moved into the result, because its message and data
  // cannot be relied on afterwards.
  std::string text = fmt::format("Mcp error: {}: {}", error.code, error.message);
  if (error.data) text += fmt::format("({})", error.data->dump());
  RequestError out(Kind::Server, std::move(text));
  out.server_error_ = std::move(error);
  return out;
}

RequestError RequestError::send(std::string detail) {
  RequestError out(Kind::Send, fmt::format("Transport send error: {}", detail));
  out.detail_ = std::move(detail);
  return out;
}

RequestError RequestError::closed() { return RequestError(Kind::Closed, "Transport closed"); }

RequestError RequestError::unexpected_response() {
  return RequestError(Kind::UnexpectedResponse, "Unexpected response type");
}

RequestError RequestError::cancelled(std::optional<std::string> reason) {
  return RequestError(Kind::Cancelled,
                      fmt::format("task cancelled for reason {}", std::move(reason).value_or("<unknown>")));
}

RequestError RequestError::timeout(std::chrono::nanoseconds limit) {
  RequestError out(Kind::Timeout, fmt::format("request timeout after {}", iso_duration(limit)));
  out.limit_ = limit;
  return out;
}

RequestError RequestError::too_many_rounds(size_t rounds) {
  return RequestError(Kind::TooManyRounds,
                      fmt::format("input_required did not complete within {} MRTR rounds", rounds));
}

std::string iso_duration(std::chrono::nanoseconds value) {
  const int64_t ns = value.count();
  const int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac == 0) return fmt::format("PT{}S", secs);
  // Padding to nine digits keeps the leading zeros of the fraction: 1.05 s gives frac 50000000,
  // digits "050000000", then "05", and so PT1.05S.
  std::string digits = fmt::format("{:09}", frac);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return fmt::format("PT{}.{}S", secs, digits);
}

}  // namespace lumadrift::mcp
