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
#include "platform/llm/completion.h"
#include "platform/llm/completion_stream.h"
#include "platform/llm/errors.h"

namespace lumadrift::llm::wire {

// `base` and `path` with exactly one "/" between them.
std::string join_url(std::string_view base, std::string_view path);

// Parses a provider's JSON (nested at most kMaxJsonDepth deep; a repeated key keeps its last
// value); throws CompletionError(Json) with the reader's text.
Json parse_body(std::string_view text);

// nlohmann's message without its "[json.exception.type_error.302] " tag.
std::string json_error_detail(const std::exception& e);

// Runs `read`, which reads a provider's answer: a member of the wrong type (nlohmann throws for
// it) becomes CompletionError(Json), the error every malformed answer gets.
template <typename F>
auto reading_reply(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const Json::exception& e) {
    throw CompletionError(ErrorKind::Json, json_error_detail(e));
  }
}

// Merges the members of `params` (when it is an object) into `body`, replacing members of the
// same name.
void merge_additional_params(Json& body, const std::optional<Json>& params);

// A tool call's arguments as the JSON text protocols that carry them as a string expect (a string
// is passed on as it is).
std::string arguments_text(const Json& arguments);
// Arguments read back from such text: {} for nothing, the text itself when it is not JSON.
Json arguments_from_text(const std::string& text);
// Arguments as an object for protocols that carry them as one: a string holding an object is
// parsed, anything else becomes {}.
Json arguments_object(const Json& arguments);

// A tool call in the {"id", "type": "function", "function": {"name", "arguments": text}} form.
Json function_call(const ToolCall& call);

// An assistant message as protocols with a single text field carry it: its texts joined, the
// display text of its reasoning joined, and its tool calls in order, each in the protocol's form.
struct FlatAssistant {
  std::string text;
  std::string reasoning;
  Json calls = Json::array();
};
FlatAssistant flatten_assistant(const AssistantMessage& message, const std::function<Json(const ToolCall&)>& call_json);

// The tools in the {"type": "function", "function": {...}} form several protocols share.
Json function_tools(const std::vector<ToolDefinition>& tools);

// A POST of `body` as JSON to `url`; callers add their own auth headers.
http::Request json_post(std::string url, const Json& body);

// Sends `request`; a transport failure throws CompletionError(Http, "Http client error: ...").
http::Response send_request(const http::Client& client, const http::Request& request,
                            const runtime::CancellationToken& cancel);

// send_request, then throw_status_error (below) for a status outside 2xx.
http::Response send_expecting_success(const http::Client& client, const http::Request& request,
                                      const runtime::CancellationToken& cancel,
                                      const std::optional<std::string>& request_id_header);

// The one-shot error text for a failing status: "Invalid status code 400 Bad Request with message:
// {body}", or, when `request_id_header` is given, the ProviderResponseError form with the id.
[[noreturn]] void throw_status_error(const http::Response& response,
                                     const std::optional<std::string>& request_id_header);
// For 2xx answers that hold the provider's error object.
[[noreturn]] void throw_provider_error_body(const http::Response& response,
                                            const std::optional<std::string>& request_id_header);

// Reads a finish reason into the common words: "length" for every output-limit stop.
std::string normalise_finish_reason(std::string_view reason);
// The normalised finish reason in `object`'s member `key`; "stop" when there is none.
std::string finish_reason_at(const Json& object, const char* key);
// A plain "stop" after tool calls reads as "tool_calls".
std::string stop_after_calls(const std::string& reason, bool called_tools);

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

// Parses one streamed event; a broken one is pushed as an ErrorItem(Json) and yields nothing. A
// mapper that meets a member of the wrong type may simply let nlohmann throw: the stream turns that
// into an ErrorItem(Json) and ends.
std::optional<Json> parse_event(const std::string& data, std::vector<StreamItem>& out);

enum class Framing { ServerSentEvents, JsonLines };

// The request is sent when the stream is first pulled, so nothing can fail before that: a failed
// connection, a failing status and a broken body all arrive as ErrorItem and end the stream.
CompletionStream http_event_stream(http::Client client, http::Request request, Framing framing,
                                   std::unique_ptr<EventMapper> mapper, runtime::CancellationToken cancel);

// As http_event_stream for a body built by `build_body`; a request the protocol cannot express
// (build_body throws an Error) becomes a stream holding only that error.
CompletionStream http_event_stream_of(const std::function<Json()>& build_body,
                                      const std::function<http::Request(const Json&)>& to_request,
                                      const http::Client& client, Framing framing, std::unique_ptr<EventMapper> mapper,
                                      const runtime::CancellationToken& cancel);

}  // namespace lumadrift::llm::wire
