/*
 * Builds the error texts of the completion models: a fixed prefix for the kind, followed by the
 * detail. CompletionError gets its message from error_text(), so a changed prefix changes what
 * callers see and may match on.
 */
#include "platform/llm/errors.h"

#include <fmt/format.h>

namespace lumadrift::llm {

std::string_view error_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Http: return "HttpError: ";
    case ErrorKind::Json: return "JsonError: ";
    case ErrorKind::Url: return "UrlError: ";
    case ErrorKind::Request: return "RequestError: ";
    case ErrorKind::Response: return "ResponseError: ";
    case ErrorKind::Provider: return "ProviderError: ";
    case ErrorKind::ProviderResponse: return "ProviderResponseError: ";
  }
  // Reached for a value outside the enumerators, which then gets no prefix.
  return "";
}

// Kind Http with detail "timed out" gives "HttpError: timed out". The detail is not checked for a
// prefix, so passing an already prefixed text would double it.
std::string error_text(ErrorKind kind, std::string_view detail) {
  return fmt::format("{}{}", error_prefix(kind), detail);
}

std::string status_with_reason(int status) {
  const char* reason = nullptr;
  switch (status) {
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 413: reason = "Payload Too Large"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 529: reason = "Site Overloaded"; break;
    default: break;
  }
  // A status missing from the table is still reported, by number: 404 gives "404 Not Found", 418
  // gives "418".
  return reason ? fmt::format("{} {}", status, reason) : fmt::format("{}", status);
}

}  // namespace lumadrift::llm
