#pragma once
// Recognising a rejected credential among failures: servers, the HTTP transport and the protocol
// layer report it only as text, so a fixed list of phrases is searched in the lower-cased text.

#include <string_view>

#include "platform/base/error.h"
#include "platform/mcp/errors.h"

namespace lumadrift::app {

bool is_auth_error_message(std::string_view text);
// The one-line chain, then the report form with the causes.
bool is_auth_error(const Error& error);
// A failed request of the protocol layer: its text with the transport's detail, then its kind and fields.
bool is_service_auth_error(const mcp::RequestError& error);

}  // namespace lumadrift::app
