/*
 * Translates between the shared completion types and the OpenAI Responses protocol, for whole
 * replies and for streamed events. A request's history is flattened into one list of input items,
 * put into a body with the tools and options, and posted. Both modes read what comes back with the
 * same item, usage and finish-reason functions: `completion` walks the "output" array, while the
 * mapper takes one event at a time and keeps two flags between them. Item ids and encrypted
 * reasoning are kept on the way in so that a later request can send them back.
 */
#include "platform/llm/wire/responses.h"

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/llm/wire/http_stream.h"
#include "platform/llm/wire/stream_mappers.h"

namespace lumadrift::llm::wire {

namespace {

Json input_image(const Image& image) {
  return {{"type", "input_image"}, {"image_url", image_url(image)}, {"detail", image.detail.value_or("auto")}};
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// One message may become several items. Tool results are items of their own and are pushed as they
// are met, while the user's texts, images and documents gather in `parts` and follow as one
// message. A user turn of [text, tool result] therefore goes out as the result first, then the
// text.
Json convert_input(const CompletionRequest& request) {
  Json input = Json::array();
  for (const auto& message : request.history) {
    if (auto* user = std::get_if<UserMessage>(&message)) {
      Json parts = Json::array();
      for (const auto& item : user->content) {
        if (auto* result = std::get_if<ToolResult>(&item)) {
          // The output is a plain string when the result is all text, with the pieces joined by
          // newlines ("a", "b" gives "a\nb"). A single image switches it to the list form, which
          // keeps texts and images in their order. Both forms are built in one pass, since the
          // image may come last.
          bool has_image = false;
          std::string text;
          Json rich = Json::array();
          for (const auto& c : result->content) {
            if (auto* t = std::get_if<Text>(&c)) {
              text += (text.empty() ? "" : "\n") + t->text;
              rich.push_back({{"type", "input_text"}, {"text", t->text}});
            } else {
              has_image = true;
              // Whatever is not text must be an image here: std::get throws on another
              // alternative.
              rich.push_back(input_image(std::get<Image>(c)));
            }
          }
          input.push_back({{"type", "function_call_output"},
                           {"call_id", result->wire_id()},
                           {"output", has_image ? rich : Json(text)}});
        } else if (auto* t = std::get_if<Text>(&item)) {
          // Empty texts are dropped, and a turn left with no parts sends no message at all.
          if (!t->text.empty()) parts.push_back({{"type", "input_text"}, {"text", t->text}});
        } else if (auto* image = std::get_if<Image>(&item)) {
          parts.push_back(input_image(*image));
        } else if (auto* doc = std::get_if<Document>(&item)) {
          // Only Base64 documents go as files, taken for PDF when they have no media type. For
          // other source kinds `data` itself is sent as text.
          if (doc->kind == SourceKind::Base64) {
            parts.push_back(
                {{"type", "input_file"},
                 {"filename", "document.pdf"},
                 {"file_data",
                  fmt::format("data:{};base64,{}", document_mime_type(doc->media_type.value_or(DocumentMediaType::Pdf)),
                              doc->data)}});
          } else {
            parts.push_back({{"type", "input_text"}, {"text", doc->data}});
          }
        }
      }
      if (!parts.empty()) input.push_back({{"type", "message"}, {"role", "user"}, {"content", parts}});
      continue;
    }
    const auto& assistant = std::get<AssistantMessage>(message);
    // Reasoning travels back only beside the calls it led to, which name it by their item ids.
    bool has_item_ids = false;
    // This needs a pass of its own, because reasoning can stand before the calls that decide
    // whether it is sent.
    for (const auto& item : assistant.content) {
      if (auto* call = std::get_if<ToolCall>(&item)) has_item_ids = has_item_ids || starts_with(call->id, "fc_");
    }
    std::string text;
    // Reasoning is pushed as it is met, while text is joined into one message pushed after the
    // loop and the calls come last. The order on the wire is thus reasoning, message, calls,
    // however the content mixes them.
    for (const auto& item : assistant.content) {
      if (auto* r = std::get_if<Reasoning>(&item)) {
        // Reasoning "rs_1" beside a call "fc_1" is sent; the same reasoning beside only a call
        // "abc", or with no call, is left out.
        if (!has_item_ids || !r->id || !starts_with(*r->id, "rs_")) continue;
        Json summary = Json::array();
        std::optional<std::string> encrypted;
        for (const auto& part : r->content) {
          if (part.kind == ReasoningPart::Kind::Summary)
            summary.push_back({{"type", "summary_text"}, {"text", part.text}});
          // Should there be several encrypted parts, the last one is sent. Parts of kind Text are
          // not sent back.
          if (part.kind == ReasoningPart::Kind::Encrypted) encrypted = part.text;
        }
        Json out{{"type", "reasoning"}, {"id", *r->id}, {"summary", summary}};
        if (encrypted) out["encrypted_content"] = *encrypted;
        input.push_back(std::move(out));
      } else if (auto* t = std::get_if<Text>(&item)) {
        text += t->text;
      }
    }
    // An earlier reply goes back as the output message it was, typed: servers that read items by
    // their type refuse an untyped assistant item.
    if (!text.empty()) {
      input.push_back({{"type", "message"},
                       {"role", "assistant"},
                       {"content", Json::array({{{"type", "output_text"}, {"text", text}}})}});
    }
    for (const auto& item : assistant.content) {
      auto* call = std::get_if<ToolCall>(&item);
      if (!call) continue;
      // `wire_id()` is used here and for the tool result above, because the server pairs a call
      // with its output by "call_id".
      Json out{{"type", "function_call"},
               {"call_id", call->wire_id()},
               {"name", call->name},
               {"arguments", arguments_text(call->arguments)}};
      // Other ids are not item ids of this protocol, so such a call goes without "id" and relies
      // on "call_id" alone.
      if (has_item_ids && starts_with(call->id, "fc_")) out["id"] = call->id;
      input.push_back(std::move(out));
    }
  }
  return input;
}

Usage read_usage(const Json& usage) {
  Usage out;
  // A count that is missing, null, negative or fractional reads as 0 instead of throwing.
  auto number = [&](const Json& from, const char* key) -> uint64_t {
    return from.contains(key) && from[key].is_number_unsigned() ? from[key].get<uint64_t>() : 0;
  };
  out.input_tokens = number(usage, "input_tokens");
  out.output_tokens = number(usage, "output_tokens");
  out.total_tokens = number(usage, "total_tokens");
  // 120 tokens in and 30 out with no total reported give 150.
  if (out.total_tokens == 0) out.total_tokens = out.input_tokens + out.output_tokens;
  if (usage.contains("input_tokens_details") && usage["input_tokens_details"].is_object()) {
    out.cached_input_tokens = number(usage["input_tokens_details"], "cached_tokens");
  }
  return out;
}

// Reads one finished item, for whole replies and for the stream's "output_item.done" alike. Other
// types give nullopt, "message" among them: `completion` reads its parts itself, and in a stream
// its text has already gone out as deltas.
std::optional<AssistantContent> read_output_item(const Json& item) {
  std::string type = item.value("type", "");
  if (type == "function_call") {
    // `id` names the item and is made up when the server gives none. `call_id` is the server's
    // pairing id and stays unset when it is absent or not a string.
    ToolCall call{item.value("id", make_tool_call_id()), std::nullopt, item.value("name", ""),
                  arguments_from_text(item.value("arguments", "")), std::nullopt};
    if (item.contains("call_id") && item["call_id"].is_string()) call.call_id = item["call_id"].get<std::string>();
    return call;
  }
  if (type == "reasoning") {
    Reasoning r;
    if (item.contains("id") && item["id"].is_string()) r.id = item["id"].get<std::string>();
    // Summary, full text and encrypted content become separate kinds of part, so that
    // convert_input can rebuild the item from the kinds it sends back.
    for (const auto& s : item.value("summary", Json::array())) {
      r.content.push_back({ReasoningPart::Kind::Summary, s.value("text", ""), std::nullopt});
    }
    for (const auto& c : item.value("content", Json::array())) {
      if (c.value("type", "") == "reasoning_text")
        r.content.push_back({ReasoningPart::Kind::Text, c.value("text", ""), std::nullopt});
    }
    if (item.contains("encrypted_content") && item["encrypted_content"].is_string()) {
      r.content.push_back({ReasoningPart::Kind::Encrypted, item["encrypted_content"].get<std::string>(), std::nullopt});
    }
    return r;
  }
  return std::nullopt;
}

// A reply cut short reports that reason even if it also called a tool, since the last call may
// then be incomplete. Without a reason the result depends on whether there were calls.
std::string finish_reason_of(const Json& response, bool called_tools) {
  if (response.contains("incomplete_details") && response["incomplete_details"].is_object()) {
    std::string reason = response["incomplete_details"].value("reason", "");
    if (!reason.empty()) return normalise_finish_reason(reason);
  }
  return called_tools ? "tool_calls" : "stop";
}

// Holds the state of one stream, so each stream needs a mapper of its own. `called_tools_` is
// remembered because the finish reason is worked out at the last event, after the calls have gone
// by. `complete_` separates a proper end from a connection that merely stopped. on_event returns
// false only once a terminal event has been read.
class ResponsesMapper : public EventMapper {
 public:
  bool on_event(std::string_view, const std::string& data, std::vector<StreamItem>& out) override {
    auto parsed = parse_event(data, out);
    // An event that cannot be parsed does not end the stream.
    if (!parsed) return true;
    Json event = std::move(*parsed);
    // An event that is not an object gets an empty type and matches no branch, just like the event
    // types not handled here.
    std::string type = event.is_object() ? event.value("type", "") : "";
    if (type == "response.output_text.delta") {
      std::string delta = event.value("delta", "");
      if (!delta.empty()) out.emplace_back(TextDelta{delta});
    } else if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
      std::string delta = event.value("delta", "");
      if (!delta.empty()) out.emplace_back(ReasoningDelta{event.value("item_id", ""), delta});
    } else if (type == "response.output_item.added") {
      const Json& item = event.value("item", Json::object());
      // Announces the call with its name and no arguments. The argument deltas that follow carry
      // no name, so the two are joined by id: their "item_id" is this item's "id".
      if (item.value("type", "") == "function_call") {
        out.emplace_back(ToolCallDelta{item.value("id", ""), item.value("name", ""), ""});
      }
    } else if (type == "response.function_call_arguments.delta") {
      out.emplace_back(ToolCallDelta{event.value("item_id", ""), "", event.value("delta", "")});
    } else if (type == "response.output_item.done") {
      // The finished item repeats the call or reasoning in full, so it is read from here alone and
      // no deltas have to be stored.
      auto content = read_output_item(event.value("item", Json::object()));
      if (content) {
        if (auto* call = std::get_if<ToolCall>(&*content)) {
          called_tools_ = true;
          out.emplace_back(ToolCallItem{std::move(*call)});
        } else if (auto* r = std::get_if<Reasoning>(&*content)) {
          out.emplace_back(ReasoningItem{std::move(*r)});
        }
      }
    } else if (type == "response.completed" || type == "response.incomplete") {
      const Json& response = event.value("response", Json::object());
      // `content` stays empty: text has already gone out as deltas, calls and reasoning as items
      // of their own.
      CompletionResponse final;
      if (response.contains("usage") && response["usage"].is_object()) final.usage = read_usage(response["usage"]);
      final.finish_reason = finish_reason_of(response, called_tools_);
      final.raw = response;
      out.emplace_back(FinalItem{std::move(final)});
      complete_ = true;
      return false;
    } else if (type == "response.failed" || type == "error") {
      // The whole event text is passed on, so the provider's explanation survives whatever its
      // shape. Setting `complete_` keeps on_end from adding a second error.
      out.emplace_back(ErrorItem::of(ErrorKind::ProviderResponse, data));
      complete_ = true;
      return false;
    }
    return true;
  }

  // Any end without a terminal event is an error, whatever the flag says, so that a truncated
  // answer does not pass for a whole one.
  void on_end(bool, std::vector<StreamItem>& out) override {
    if (!complete_) {
      out.emplace_back(ErrorItem::of(ErrorKind::Provider, "the stream ended before the response was complete"));
    }
  }

 private:
  bool called_tools_ = false;
  bool complete_ = false;
};

}  // namespace

std::unique_ptr<EventMapper> responses_stream_mapper() { return std::make_unique<ResponsesMapper>(); }

ResponsesModel::ResponsesModel(ResponsesOptions options) : options_(std::move(options)) {}

std::string ResponsesModel::endpoint() const { return join_url(options_.base_url, options_.path); }

Json ResponsesModel::build_body(const CompletionRequest& request, bool streamed) const {
  Json body{{"model", options_.model}, {"input", convert_input(request)}};
  // Options that are not set are left out rather than sent as null, which leaves the server's
  // defaults in force.
  if (request.preamble) body["instructions"] = *request.preamble;
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& tool : request.tools) {
      tools.push_back({{"type", "function"},
                       {"name", tool.name},
                       {"description", tool.description},
                       {"parameters", tool.parameters}});
    }
    body["tools"] = tools;
  }
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.max_tokens) body["max_output_tokens"] = *request.max_tokens;
  merge_additional_params(body, request.additional_params);
  // Set after the merge, so a streamed call asks for events whatever the additional parameters
  // hold.
  if (streamed) body["stream"] = true;
  return body;
}

http::Request ResponsesModel::http_request(const Json& body) const {
  http::Request request = json_post(endpoint(), body);
  // With an empty key the header is left out, instead of sending "Bearer " with nothing after it.
  if (!options_.api_key.empty()) request.headers.emplace_back("Authorization", "Bearer " + options_.api_key);
  return request;
}

CompletionStream ResponsesModel::stream(CompletionRequest request, const runtime::CancellationToken& cancel) {
  return http_event_stream(options_.client, http_request(build_body(request, true)), Framing::ServerSentEvents,
                           responses_stream_mapper(), cancel);
}

CompletionResponse ResponsesModel::completion(CompletionRequest request, const runtime::CancellationToken& cancel) {
  // Every member read below may have the wrong type in a malformed answer.
  return reading_reply([&]() -> CompletionResponse {
    http::Response response = send_expecting_success(options_.client, http_request(build_body(request, false)), cancel,
                                                     options_.request_id_header);
    Json body = parse_body(response.body);
    // A success status can still come with an error in the body. "error": null is part of a normal
    // reply and must pass.
    if (!body.is_object() || (body.contains("error") && !body["error"].is_null())) {
      throw_provider_error_body(response, options_.request_id_header);
    }
    CompletionResponse out;
    bool called_tools = false;
    for (const auto& item : body.value("output", Json::array())) {
      if (item.value("type", "") == "message") {
        for (const auto& c : item.value("content", Json::array())) {
          // Each text part becomes a Text of its own; other kinds of part are dropped.
          if (c.value("type", "") == "output_text") out.content.emplace_back(Text{c.value("text", "")});
        }
        continue;
      }
      if (auto content = read_output_item(item)) {
        called_tools = called_tools || std::holds_alternative<ToolCall>(*content);
        out.content.push_back(std::move(*content));
      }
    }
    // Covers a missing or empty "output" as well as one holding only unknown item types. Reasoning
    // alone counts as content and passes.
    if (out.content.empty())
      throw CompletionError(ErrorKind::Response, "Response contained no message or tool call (empty)");
    if (body.contains("usage") && body["usage"].is_object()) out.usage = read_usage(body["usage"]);
    out.finish_reason = finish_reason_of(body, called_tools);
    out.raw = body;
    return out;
  });
}

}  // namespace lumadrift::llm::wire
