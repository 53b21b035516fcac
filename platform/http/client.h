#pragma once
// Client: HTTP(S) over libcurl. Copies share one configuration, one idle-connection pool and the
// DNS/TLS-session caches; a Client may be used from many threads at once. Each request runs on the
// calling thread and wakes at once when its cancellation token fires.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/http/errors.h"
#include "platform/http/headers.h"
#include "platform/http/streaming_response.h"
#include "platform/runtime/cancellation.h"

struct sockaddr;

namespace lumadrift::http {

struct ClientOptions {
  // Sent with every request; a request header of the same name replaces a default one.
  Headers default_headers;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // No byte received for this long fails the transfer (kind Timeout).
  std::chrono::milliseconds idle_timeout{300'000};
  std::optional<std::chrono::milliseconds> total_timeout;
  // Off: a 3xx answer is returned as it is, for callers that check where a redirect leads.
  bool follow_redirects = true;
  // The most bytes read_all (and so send) takes of one body; a longer one fails with HttpError
  // (kind Body), so a hostile or broken server cannot grow memory without bound.
  size_t max_body_bytes = size_t{128} << 20;
  // PEM certificates trusted in place of the system's (a private authority); empty: the system's.
  std::string ca_certificates_pem;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Per-request overrides of the client's time-outs.
  std::optional<std::chrono::milliseconds> connect_timeout, idle_timeout, total_timeout;
  // Overrides the client's max_body_bytes for this request.
  std::optional<size_t> max_body_bytes;
  // Asked with the address of every connection the transfer opens; false refuses it (kind Connect).
  // Checking where the socket goes, not only the name beforehand, keeps a name that resolves to
  // another address the second time from leading the transfer somewhere the caller refused.
  std::function<bool(const sockaddr&)> allow_address;
  // Overrides the client's follow_redirects for this request.
  std::optional<bool> follow_redirects;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;

  // The first header called `name`, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

namespace detail {
struct ClientCore;
}

class Client {
 public:
  explicit Client(ClientOptions options = {});

  const ClientOptions& options() const;

  // The whole response; a non-2xx status is returned, not thrown. Throws HttpError.
  Response send(const Request& request, const runtime::CancellationToken& token = {}) const;
  Response get(std::string url, const runtime::CancellationToken& token = {}) const;
  // POSTs `body` serialised compactly with "Content-Type: application/json".
  Response post_json(std::string url, const nlohmann::json& body, Headers extra = {},
                     const runtime::CancellationToken& token = {}) const;

  // Returns once the response head has arrived; the body is pulled from the result. The token
  // stays watched for the life of the StreamingResponse.
  StreamingResponse stream(const Request& request, const runtime::CancellationToken& token = {}) const;

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace lumadrift::http
