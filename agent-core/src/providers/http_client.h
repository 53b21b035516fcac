#pragma once
// The HTTP client every provider request goes through, so that each one identifies the program the
// same way, and the conversion of a transport failure into the agent library's error.

#include "agent-core/src/providers/agent_error.h"
#include "platform/http/client.h"

namespace lumadrift::agent {

inline constexpr const char* kProductAddress = "https://lumadrift.app";
inline constexpr const char* kProductTitle = "LumaDrift";
inline constexpr const char* kUserAgent = "LumaDrift/0.1";

// A new client (its own connection pool) that sends "HTTP-Referer", "X-Title" and "Content-Type:
// application/json" with every request and the user agent "LumaDrift/0.1". A connection must be
// made within 10 s and a transfer fails after 300 s without a byte, so that a stalled provider
// cannot hold a turn forever; each request also ends at once when its token fires. Throws
// AgentError::provider when the client cannot be made.
http::Client create_http_client();

// "Provider request failed: " and the failure's own text.
AgentError provider_error(const std::exception& error);

}  // namespace lumadrift::agent
