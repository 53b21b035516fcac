/*
 * Runs HTTP requests through one reference-counted core, so copies of a Client work with the same
 * options and state. Every request ends up in stream: get and post_json build a Request and pass
 * it to send, which opens a stream and drains it into a Response.
 */
#include "platform/http/client.h"

#include "platform/base/json.h"

#include "platform/http/transfer.h"

namespace lumadrift::http {

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

Client::Client(ClientOptions options) : core_(std::make_shared<detail::ClientCore>(std::move(options))) {}

const ClientOptions& Client::options() const { return core_->options; }

StreamingResponse Client::stream(const Request& request, const runtime::CancellationToken& token) const {
  auto transfer = std::make_unique<detail::Transfer>(core_, request, token);
  // The result is built only after this returns, so send can read status and headers from it
  // straight away.
  transfer->wait_for_head();
  return StreamingResponse(std::move(transfer));
}

Response Client::send(const Request& request, const runtime::CancellationToken& token) const {
  StreamingResponse streamed = stream(request, token);
  Response response;
  response.status = streamed.status();
  response.headers = streamed.headers();
  response.body = streamed.read_all();
  return response;
}

Response Client::get(std::string url, const runtime::CancellationToken& token) const {
  Request request;
  request.url = std::move(url);
  return send(request, token);
}

Response Client::post_json(std::string url, const nlohmann::json& body, Headers extra,
                           const runtime::CancellationToken& token) const {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(extra);
  // Added only when `extra` has no Content-Type in any letter case, so a caller's own media type
  // wins and the header is not sent twice.
  if (!find_header(request.headers, "Content-Type")) request.headers.emplace_back("Content-Type", "application/json");
  request.body = to_compact_json(body);
  return send(request, token);
}

}  // namespace lumadrift::http
