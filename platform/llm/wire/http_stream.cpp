/*
 * Builds JSON requests, sends them and reads the answers on behalf of the wire protocols. One-shot
 * calls go through send_request and report a transport failure by throwing CompletionError.
 * Streamed calls go through HttpEventSource, which hands events or lines to an EventMapper, queues
 * the items it produces and reports failures as a queued ErrorItem. The remaining functions are
 * stateless conversions between provider JSON and the shared message, image and finish-reason
 * types.
 */
#include "platform/llm/wire/http_stream.h"

#include <deque>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/base/json.h"
#include "platform/http/ndjson.h"

namespace lumadrift::llm::wire {

std::string join_url(std::string_view base, std::string_view path) {
  std::string out(base);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (out.empty() || out.back() != '/') out += '/';
  out += path;
  return out;
}

Json parse_body(std::string_view text) {
  try {
    return parse_json(text, DuplicateKeys::KeepLast);
  } catch (const Error& e) {
    throw CompletionError(ErrorKind::Json, e.message());
  }
}

std::string json_error_detail(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    // The 2 skips the "]" and the space after it. A message with the prefix but no closing "] " is
    // kept whole.
    if (const auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

void merge_additional_params(Json& body, const std::optional<Json>& params) {
  if (!params || !params->is_object()) return;
  // The merge is one level deep: a nested object in `params` replaces the one in `body` outright,
  // and its members are not combined. Callers that must keep a member of their own have to set it
  // again afterwards.
  for (auto it = params->begin(); it != params->end(); ++it) body[it.key()] = it.value();
}

std::string arguments_text(const Json& arguments) {
  return arguments.is_string() ? arguments.get<std::string>() : to_compact_json(arguments);
}

Json arguments_from_text(const std::string& text) {
  if (text.empty()) return Json::object();
  // Any valid JSON is accepted here, not just objects: "5" comes back as a number, while the
  // cut-off text {"a":1 fails to parse and comes back as a JSON string.
  if (auto parsed = try_parse_json(text, DuplicateKeys::KeepLast)) return std::move(*parsed);
  return Json(text);
}

Json arguments_object(const Json& arguments) {
  if (arguments.is_object()) return arguments;
  if (arguments.is_string()) {
    auto parsed = try_parse_json(arguments.get<std::string>(), DuplicateKeys::KeepLast);
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return Json::object();
}

Json function_call(const ToolCall& call) {
  return {{"id", call.wire_id()},
          {"type", "function"},
          {"function", {{"name", call.name}, {"arguments", arguments_text(call.arguments)}}}};
}

// Pieces of text, and likewise of reasoning, are concatenated without a separator. Items of any
// other kind are dropped, and `call_json` decides the shape of each entry in `calls`.
FlatAssistant flatten_assistant(const AssistantMessage& message,
                                const std::function<Json(const ToolCall&)>& call_json) {
  FlatAssistant out;
  for (const auto& item : message.content) {
    if (auto* t = std::get_if<Text>(&item)) {
      out.text += t->text;
    } else if (auto* call = std::get_if<ToolCall>(&item)) {
      out.calls.push_back(call_json(*call));
    } else if (auto* r = std::get_if<Reasoning>(&item)) {
      out.reasoning += r->display_text();
    }
  }
  return out;
}

Json function_tools(const std::vector<ToolDefinition>& tools) {
  Json out = Json::array();
  for (const auto& tool : tools) {
    out.push_back(
        {{"type", "function"},
         {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
  }
  return out;
}

http::Request json_post(std::string url, const Json& body) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = to_compact_json(body);
  request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

http::Response send_expecting_success(const http::Client& client, const http::Request& request,
                                      const runtime::CancellationToken& cancel,
                                      const std::optional<std::string>& request_id_header) {
  http::Response response = send_request(client, request, cancel);
  if (response.status < 200 || response.status >= 300) throw_status_error(response, request_id_header);
  return response;
}

// The failure is recorded in `out` instead of thrown, so the caller chooses whether one broken
// event ends the answer or is passed over.
std::optional<Json> parse_event(const std::string& data, std::vector<StreamItem>& out) {
  try {
    return parse_json(data, DuplicateKeys::KeepLast);
  } catch (const Error& e) {
    out.emplace_back(ErrorItem::of(ErrorKind::Json, e.message()));
    return std::nullopt;
  }
}

http::Response send_request(const http::Client& client, const http::Request& request,
                            const runtime::CancellationToken& cancel) {
  try {
    return client.send(request, cancel);
  } catch (const http::HttpError& e) {
    throw CompletionError(ErrorKind::Http, fmt::format("Http client error: {}", e.message()));
  }
}

namespace {
// Gives an empty string when no header name was configured, or when the header is absent or empty,
// so callers can append the result unconditionally.
std::string request_id_suffix(const http::Headers& headers, const std::optional<std::string>& name) {
  if (!name) return {};
  auto value = http::find_header(headers, *name);
  if (!value || value->empty()) return {};
  return fmt::format(" (request id: {})", *value);
}
}  // namespace

void throw_status_error(const http::Response& response, const std::optional<std::string>& request_id_header) {
  // The choice depends on whether a header name was passed, not on whether the response carries
  // that header. With a name but no such header the error is still ProviderResponse, just without
  // the id suffix.
  if (request_id_header) {
    throw CompletionError(ErrorKind::ProviderResponse,
                          fmt::format("status {}: {}{}", status_with_reason(response.status), response.body,
                                      request_id_suffix(response.headers, request_id_header)));
  }
  throw CompletionError(ErrorKind::Http, fmt::format("Invalid status code {} with message: {}",
                                                     status_with_reason(response.status), response.body));
}

void throw_provider_error_body(const http::Response& response, const std::optional<std::string>& request_id_header) {
  throw CompletionError(ErrorKind::ProviderResponse,
                        fmt::format("status {}: {}{}", status_with_reason(response.status), response.body,
                                    request_id_suffix(response.headers, request_id_header)));
}

// Comparison is done on the lowercased word, so "MAX_TOKENS" becomes "length". A word outside the
// lists is returned lowercased, which is how "stop" and "tool_calls" pass through unchanged.
std::string normalise_finish_reason(std::string_view reason) {
  std::string lower = ascii_lower(reason);
  if (lower == "length" || lower == "max_tokens" || lower == "max_output_tokens" || lower == "model_length") {
    return "length";
  }
  if (lower == "end_turn" || lower == "complete" || lower == "stop_sequence" || lower == "eos") return "stop";
  if (lower == "tool_use" || lower == "tool_call" || lower == "function_call") return "tool_calls";
  return lower;
}

std::string finish_reason_at(const Json& object, const char* key) {
  // contains must come first, because operator[] on a const Json may not be given a missing key. A
  // member that is present but not a string, such as null, also reads as "stop".
  return object.contains(key) && object[key].is_string() ? normalise_finish_reason(object[key].get<std::string>())
                                                         : "stop";
}

std::string stop_after_calls(const std::string& reason, bool called_tools) {
  // Only "stop" is rewritten. A "length" after tool calls stays "length", so the caller can still
  // tell that the output was cut short.
  return called_tools && reason == "stop" ? "tool_calls" : reason;
}

Image image_from_url(const std::string& url) {
  Image image;
  const std::string marker = ";base64,";
  if (url.rfind("data:", 0) == 0) {
    auto pos = url.find(marker);
    if (pos != std::string::npos) {
      // In "data:image/png;base64,AAAA" the marker is at 14, so substr(5, 9) is "image/png" and
      // the data begins at 14 + 8 = 22.
      const std::string mime = ascii_lower(std::string_view(url).substr(5, pos - 5));
      image.kind = SourceKind::Base64;
      image.media_type = image_media_type_from_mime(mime);
      image.data = url.substr(pos + marker.size());
      return image;
    }
  }
  // A "data:" address without the base64 marker also ends up here and is kept whole as a URL.
  image.kind = SourceKind::Url;
  image.data = url;
  return image;
}

std::string image_url(const Image& image) {
  if (image.kind == SourceKind::Base64) {
    return fmt::format("data:{};base64,{}", image_mime_type(image.media_type), image.data);
  }
  return image.data;
}

namespace {

bool is_success(int status) { return status >= 200 && status < 300; }

// A pull-driven state machine: not started, reading, ended. Nothing happens between calls to
// next(); each pull() either opens the response or handles one event, and whatever that produces
// waits in queue_.
class HttpEventSource : public StreamSource {
 public:
  HttpEventSource(http::Client client, http::Request request, Framing framing, std::unique_ptr<EventMapper> mapper,
                  runtime::CancellationToken cancel)
      : client_(std::move(client)),
        request_(std::move(request)),
        framing_(framing),
        mapper_(std::move(mapper)),
        cancel_(std::move(cancel)) {}

  std::optional<StreamItem> next() override {
    // One pull may produce no item, as after a successful start or an event the mapper ignores,
    // hence the loop. ended_ is checked only once the queue is empty, so items queued just before
    // the end, the error among them, are still delivered.
    while (queue_.empty()) {
      if (ended_) return std::nullopt;
      pull();
    }
    StreamItem item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

 private:
  void fail(ErrorItem error) {
    queue_.emplace_back(std::move(error));
    finish_transfer();
  }

  // Enters the final state. The readers were built on *response_, so they are dropped before it.
  void finish_transfer() {
    ended_ = true;
    sse_.reset();
    ndjson_.reset();
    response_.reset();
  }

  void push(std::vector<StreamItem>& items) {
    for (auto& item : items) queue_.push_back(std::move(item));
    // pull() passes the same vector here more than once. Without the clear, moved-from items would
    // be queued a second time.
    items.clear();
  }

  void start() {
    started_ = true;
    try {
      response_.emplace(client_.stream(request_, cancel_));
    } catch (const http::HttpError& e) {
      // Cancellation is not reported as an error: the queue stays empty and next() returns
      // nullopt.
      if (e.kind() == http::HttpErrorKind::Cancelled) return finish_transfer();
      return fail(ErrorItem::of(ErrorKind::Provider, fmt::format("Http client error: {}", e.message())));
    }
    int status = response_->status();
    if (!is_success(status)) {
      std::string body;
      try {
        body = response_->read_all();
      } catch (const http::HttpError& e) {
        // A failed read must not hide the status, so the reason takes the place of the body in the
        // error text.
        body = fmt::format("failed to read error response body: {}", e.message());
      }
      return fail(ErrorItem::of(ErrorKind::Http, fmt::format("Invalid status code {} with message: {}",
                                                             status_with_reason(status), body)));
    }
    if (framing_ == Framing::ServerSentEvents) {
      auto type = response_->header("content-type");
      // A response without a content type is accepted; only one that names a different type is
      // refused. If that type is JSON and the body mentions "error", the body itself becomes the
      // error text, since it says more than the wrong type does.
      if (type && type->find("text/event-stream") == std::string::npos) {
        std::string body;
        try {
          body = response_->read_all();
        } catch (const http::HttpError&) {
        }
        if (type->find("json") != std::string::npos && body.find("\"error\"") != std::string::npos) {
          return fail(ErrorItem::of(ErrorKind::ProviderResponse, body));
        }
        return fail(ErrorItem::of(ErrorKind::Provider, fmt::format("Invalid content type was returned: {}", *type)));
      }
      sse_.emplace(*response_);
    } else {
      ndjson_.emplace(*response_);
    }
    // Reached only once the status and, for server-sent events, the content type were accepted, so
    // the mapper sees the head before its first event and never sees the head of a refused
    // response.
    mapper_->on_head(*response_);
  }

  void pull() {
    if (!started_) {
      start();
      return;
    }
    // Declared outside the try so that the handlers can still queue what the mapper produced
    // before it threw, ahead of the error item.
    std::vector<StreamItem> items;
    try {
      bool more = true;
      bool body_ended = false;
      if (sse_) {
        auto event = sse_->next();
        if (!event) {
          body_ended = true;
        } else {
          more = mapper_->on_event(event->event, event->data, items);
        }
      } else {
        auto line = ndjson_->next_line();
        if (!line) {
          body_ended = true;
        } else {
          more = mapper_->on_event("", *line, items);
        }
      }
      push(items);
      // When the body runs out `more` is still true, so on_end receives complete = false; when the
      // mapper stopped the answer it receives true. The event's own items are queued first,
      // keeping the closing items last. The exception paths below skip on_end, unless it was
      // on_end that threw.
      if (body_ended || !more) {
        mapper_->on_end(!more, items);
        push(items);
        finish_transfer();
      }
    } catch (const http::HttpError& e) {
      push(items);
      if (e.kind() == http::HttpErrorKind::Cancelled) return finish_transfer();
      fail(ErrorItem::of(ErrorKind::Provider, fmt::format("Http client error: {}", e.message())));
    } catch (const Json::exception& e) {
      // A member of the wrong type; the mapper's state is unknown after it, so the answer ends.
      push(items);
      fail(ErrorItem::of(ErrorKind::Json, json_error_detail(e)));
    } catch (const std::exception& e) {
      push(items);
      fail(ErrorItem::of(ErrorKind::Provider, e.what()));
    }
  }

  http::Client client_;
  http::Request request_;
  Framing framing_;
  std::unique_ptr<EventMapper> mapper_;
  runtime::CancellationToken cancel_;
  bool started_ = false;
  bool ended_ = false;
  // Declared before the readers because members are destroyed in reverse order, so an abandoned
  // stream also drops its readers before the response.
  std::optional<http::StreamingResponse> response_;
  std::optional<http::SseReader> sse_;
  std::optional<http::NdjsonReader> ndjson_;
  std::deque<StreamItem> queue_;
};

}  // namespace

CompletionStream http_event_stream(http::Client client, http::Request request, Framing framing,
                                   std::unique_ptr<EventMapper> mapper, runtime::CancellationToken cancel) {
  return CompletionStream(std::make_unique<HttpEventSource>(std::move(client), std::move(request), framing,
                                                            std::move(mapper), std::move(cancel)));
}

// Both callbacks run before this function returns, not on the first pull, so they may capture the
// caller's locals by reference. Only build_body is guarded; an exception from to_request reaches
// the caller.
CompletionStream http_event_stream_of(const std::function<Json()>& build_body,
                                      const std::function<http::Request(const Json&)>& to_request,
                                      const http::Client& client, Framing framing, std::unique_ptr<EventMapper> mapper,
                                      const runtime::CancellationToken& cancel) {
  Json body;
  try {
    body = build_body();
  } catch (const CompletionError& e) {
    return CompletionStream::of({ErrorItem(e.message(), e.kind())});
  } catch (const Error& e) {
    return CompletionStream::of({ErrorItem(e.message())});
  }
  return http_event_stream(client, to_request(body), framing, std::move(mapper), cancel);
}

}  // namespace lumadrift::llm::wire
