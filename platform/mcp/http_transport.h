#pragma once
// The streamable-HTTP transport: every message is a POST to the endpoint, answered with 202, a JSON
// body or an event stream; after the classic start-up a GET opens the server's own event stream.
// Event streams that break are resumed with Last-Event-ID after the server's retry time. The
// server's session id is repeated on every request, and a DELETE ends the session on close.
// Credentials are sent only over https or to a loopback host.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "platform/mcp/transport.h"

namespace lumadrift::mcp {

// The longest a notification or a response to the server may take, head and all.
inline constexpr std::chrono::seconds kNoticeLimit{10};
// The longest the head of the server's own event stream (the GET) may take to arrive.
inline constexpr std::chrono::seconds kStreamHeadLimit{30};

struct HttpTransportConfig {
  std::string url;
  std::optional<std::string> bearer_token;  // the bare token; sent as "Authorization: Bearer …"
  std::string server_name;                  // for log lines
  size_t max_message_bytes = size_t{32} << 20;
  int max_resume_attempts = 5;
  std::chrono::milliseconds default_retry{1000};
  std::chrono::milliseconds stream_head_limit{kStreamHeadLimit};
  // Told the status and the WWW-Authenticate value of every request refused with 401 or 403 that
  // carries one (the sign-in reads which scope the server asks for from it).
  std::function<void(int status, const std::string& www_authenticate)> on_auth_challenge;
  // The server's configured custom headers. Like the credential, they are sent to the endpoint's
  // origin only: a redirect to another origin goes without them.
  http::Headers headers;
  // Asked with the address of every connection a redirect to another origin opens; false refuses it
  // (a remote server's redirect must not lead into this machine's network). None: any address.
  std::function<bool(const sockaddr&)> allow_redirect_address;
};

// "400 Bad Request"; a number without a standard phrase is written alone.
std::string status_text(int status);
// Whether `host` (as in a URL, IPv6 in brackets or not) names this machine.
bool is_loopback_host(std::string_view host);
// The URL without its query, fragment and user information: how endpoints appear in logs.
std::string redact_url(std::string_view url);
// Where a redirect's Location leads from `base`: an absolute URL, or one relative to the base (an
// authority, a path or a relative path); nullopt when it leads nowhere the transport can go.
std::optional<std::string> redirect_target(std::string_view base, std::string_view location);

class HttpTransport final : public Transport {
 public:
  // Throws Error when a token would travel over plain http to another host.
  HttpTransport(HttpTransportConfig config, http::Client client);
  ~HttpTransport() override;

  void start(TransportEvents events) override;
  void send(const nlohmann::json& message) override;
  void close() override;
  void abandon(const nlohmann::json& id) override;
  void set_protocol_version(const std::string& version) override;
  void started(bool stateless) override;

  // The session id the server assigned, if any (tests).
  std::optional<std::string> session_id() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumadrift::mcp
