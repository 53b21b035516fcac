#pragma once
// What every wire client shares: joining addresses, sending one-shot requests with the error texts
// of errors.h, and a stream source that runs one streamed HTTP request and turns its events (server-
// sent events or JSON lines) into stream items through a protocol-specific mapper.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "platform/llm/completion_stream.h"
#include "platform/llm/errors.h"

namespace lumadrift::llm::wire {

// `base` and `path` with exactly one "/" between them.
std::string join_url(std::string_view base, std::string_view path);

// Parses a provider's JSON; throws CompletionError(Json) with the reader's text.
Json parse_body(std::string_view text);

// Merges the members of `params` (when it is an object) into `body`, replacing members of the
// same name.
void merge_additional_params(Json& body, const std::optional<Json>& params);

// Sends `request`; a transport failure throws CompletionError(Http, "Http client error: ...").
http::Response send_request(const http::Client& client, const http::Request& request,
                            const runtime::CancellationToken& cancel);

// The one-shot error text for a failing status: "Invalid status code 400 Bad Request with message:
// {body}", or, when `request_id_header` is given, the ProviderResponseError form with the id.
[[noreturn]] void throw_status_error(const http::Response& response,
                                     const std::optional<std::string>& request_id_header);
// For 2xx answers that hold the provider's error object.
[[noreturn]] void throw_provider_error_body(const http::Response& response,
                                            const std::optional<std::string>& request_id_header);

// Reads a finish reason into the common words: "length" for every output-limit stop.
std::string normalise_finish_reason(std::string_view reason);

// An image from a "data:...;base64,..." address, or one given by URL.
Image image_from_url(const std::string& url);
// The address a protocol that takes URLs is given for an image.
std::string image_url(const Image& image);

// One protocol's reading of a streamed answer.
class EventMapper {
 public:
  virtual ~EventMapper() = default;
  // One event (for line-delimited streams `event` is empty and `data` is the line). Pushes items;
  // returns false when the protocol says the answer is complete.
  virtual bool on_event(std::string_view event, const std::string& data, std::vector<StreamItem>& out) = 0;
  // The body ended (complete is true when on_event returned false). Pushes the closing items.
  virtual void on_end(bool complete, std::vector<StreamItem>& out) = 0;
  // Reads what the response head says (request ids and the like).
  virtual void on_head(const http::StreamingResponse& response) { (void)response; }
};

enum class Framing { ServerSentEvents, JsonLines };

// The request is sent when the stream is first pulled, so nothing can fail before that: a failed
// connection, a failing status and a broken body all arrive as ErrorItem and end the stream.
CompletionStream http_event_stream(http::Client client, http::Request request, Framing framing,
                                   std::unique_ptr<EventMapper> mapper, runtime::CancellationToken cancel);

}  // namespace lumadrift::llm::wire
