#include "agent-core/src/providers/http_client.h"

namespace lumadrift::agent {

http::Client create_http_client() {
  http::ClientOptions options;
  options.default_headers = {
      {"HTTP-Referer", kProductAddress},
      {"X-Title", kProductTitle},
      {"Content-Type", "application/json"},
  };
  options.user_agent = kUserAgent;
  options.connect_timeout = std::chrono::seconds(10);
  options.idle_timeout = std::chrono::seconds(300);
  try {
    return http::Client(std::move(options));
  } catch (const std::exception& e) {
    // A client without the identification headers would be a silent change of behaviour.
    throw provider_error(e);
  }
}

AgentError provider_error(const std::exception& error) { return AgentError::provider(error.what()); }

}  // namespace lumadrift::agent
