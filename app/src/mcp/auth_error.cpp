/*
 * Decides from text alone whether a failure means a rejected credential. The two functions that
 * take an error write it out in two forms and give each to is_auth_error_message, which holds the
 * phrases. The text is lower-cased there, so a new phrase must be written in lower case to match.
 */
#include "app/src/mcp/auth_error.h"

#include <string>

#include <fmt/format.h>

#include "agent-core/src/text/unicode_case.h"

namespace lumadrift::app {

namespace {

bool has(const std::string& text, const char* phrase) { return text.find(phrase) != std::string::npos; }

}  // namespace

bool is_auth_error_message(std::string_view text) {
  const std::string t = agent::unicode_lower(text);
  // "401" needs company because the digits also turn up in counts and ids: "HTTP 401" matches,
  // "read 401 rows" does not.
  return (has(t, "401") && (has(t, "unauthorized") || has(t, "http"))) || (has(t, "unauthorized") && has(t, "error")) ||
         has(t, "token expired") || has(t, "token has expired") || has(t, "invalid_token") ||
         has(t, "insufficient_scope") || has(t, "authentication required") || has(t, "auth required") ||
         has(t, "authrequired");
}

bool is_auth_error(const Error& error) {
  return is_auth_error_message(error.chain()) || is_auth_error_message(error.report());
}

bool is_service_auth_error(const mcp::RequestError& error) {
  std::string text = error.what();
  if (error.kind() == mcp::RequestError::Kind::Send) text += ": " + error.detail();
  if (is_auth_error_message(text)) return true;
  // Adds what the first text lacks, such as "invalid_token" in the server's data. The literal
  // "RequestError" also supplies the word "error", so a message of just "Unauthorized" matches in
  // this form.
  std::string debug =
      fmt::format("RequestError {{ kind: {}, message: \"{}\"", static_cast<int>(error.kind()), error.what());
  if (error.server_error())
    debug += fmt::format(", code: {}, data: {}", error.server_error()->code,
                         error.server_error()->data ? error.server_error()->data->dump() : "None");
  debug += " }";
  return is_auth_error_message(debug);
}

}  // namespace lumadrift::app
