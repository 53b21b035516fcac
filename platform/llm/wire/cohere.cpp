/*
 * Translates completion requests into Cohere chat bodies and turns the answers back into content
 * and usage. Streamed and one-shot calls share build_body, http_request and read_usage, but read
 * the answer separately: a stream goes event by event through CohereMapper, while completion()
 * walks a single JSON body. The mapper keeps state for one stream, gathering tool call fragments
 * by block index until their end event. A stream counts as complete only after message-end or an
 * error body; otherwise its end is reported as an error.
 */
#include "platform/llm/wire/cohere.h"

#include <map>

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/llm/wire/block_index.h"
#include "platform/llm/wire/http_stream.h"
#include "platform/llm/wire/stream_mappers.h"

namespace lumadrift::llm::wire {

namespace {

Json convert_messages(const CompletionRequest& request) {
  Json messages = Json::array();
  if (request.preamble) messages.push_back({{"role", "system"}, {"content", *request.preamble}});
  for (const auto& message : request.history) {
    if (auto* user = std::get_if<UserMessage>(&message)) {
      std::string text;
      // Tool results are pushed as they are met, while text is collected and pushed after the
      // loop. A message with a result for c1 and the text "more" becomes a "tool" message and then
      // a "user" message, and text placed before a result also ends up after it.
      for (const auto& item : user->content) {
        if (auto* result = std::get_if<ToolResult>(&item)) {
          Json content = Json::array();
          for (const auto& c : result->content) {
            if (std::holds_alternative<Image>(c)) {
              // The whole request is refused, since dropping the image would leave the model with
              // an incomplete result.
              throw CompletionError(ErrorKind::Request, "Only text tool result content is supported by Cohere");
            }
            content.push_back({{"type", "text"}, {"text", std::get<Text>(c).text}});
          }
          messages.push_back({{"role", "tool"}, {"tool_call_id", result->wire_id()}, {"content", content}});
        } else if (auto* t = std::get_if<Text>(&item)) {
          // Empty texts are skipped before the separator is added, so "a", "" and "b" give "a\nb"
          // without a blank line.
          if (!t->text.empty()) text += (text.empty() ? "" : "\n") + t->text;
        } else if (auto* doc = std::get_if<Document>(&item); doc && doc->kind == SourceKind::Text) {
          text += (text.empty() ? "" : "\n") + doc->data;
        } else {
          // Reached by images and also by documents whose kind is not Text, because the condition
          // above tests both the type and the kind.
          throw CompletionError(ErrorKind::Request, "Only text content is supported by Cohere");
        }
      }
      // A message that held only tool results adds no empty user turn.
      if (!text.empty()) messages.push_back({{"role", "user"}, {"content", text}});
      continue;
    }
    FlatAssistant flat = flatten_assistant(std::get<AssistantMessage>(message), function_call);
    // A turn that holds nothing but reasoning is left out: reasoning is sent only as the plan of a
    // tool call, further down.
    if (flat.text.empty() && flat.calls.empty()) continue;
    Json out{{"role", "assistant"}};
    if (!flat.text.empty()) out["content"] = flat.text;
    if (!flat.calls.empty()) {
      out["tool_calls"] = flat.calls;
      if (!flat.reasoning.empty()) out["tool_plan"] = flat.reasoning;
    }
    messages.push_back(std::move(out));
  }
  return messages;
}

// Prefers "tokens" and falls back to "billed_units"; with neither, the counts stay 0. The total is
// computed, so 10 input and 5 output tokens give 15. The cached count is read from the usage
// object itself, beside those two.
Usage read_usage(const Json& usage) {
  Usage out;
  const Json& tokens = usage.contains("tokens") ? usage["tokens"] : usage.value("billed_units", Json::object());
  auto number = [&](const char* key) -> uint64_t {
    const auto it = tokens.find(key);
    return it != tokens.end() && it->is_number() ? json_integer<uint64_t>(*it).value_or(0) : 0;
  };
  out.input_tokens = number("input_tokens");
  out.output_tokens = number("output_tokens");
  out.total_tokens = out.input_tokens + out.output_tokens;
  if (const auto cached = usage.find("cached_tokens"); cached != usage.end()) {
    if (const auto n = json_integer<uint64_t>(*cached)) out.cached_input_tokens = *n;
  }
  return out;
}

// Turns the events of one stream into items. on_event returns false only after message-end or an
// error body, and both set complete_ so that on_end stays silent.
class CohereMapper : public EventMapper {
 public:
  bool on_event(std::string_view, const std::string& data, std::vector<StreamItem>& out) override {
    auto parsed = parse_event(data, out);
    // An event that gives no JSON is passed over and the stream goes on.
    if (!parsed) return true;
    Json event = std::move(*parsed);
    if (!event.is_object()) return true;
    // Fixed by the first object event and kept from then on, so that all reasoning deltas of the
    // stream carry the same id, whether the provider named one or it was made here.
    if (stream_id_.empty())
      stream_id_ =
          event.contains("id") && event["id"].is_string() ? event["id"].get<std::string>() : make_tool_call_id();
    std::string type = event.value("type", "");
    // value() returns a copy, and the const reference keeps it alive until the function ends.
    // Absent members become empty objects, so the branches below can look things up without
    // checking first.
    const Json& message = event.value("delta", Json::object()).value("message", Json::object());
    if (type == "content-delta") {
      const Json& content = message.value("content", Json::object());
      if (content.contains("thinking") && content["thinking"].is_string() &&
          !content["thinking"].get<std::string>().empty()) {
        out.emplace_back(ReasoningDelta{stream_id_, content["thinking"].get<std::string>()});
      }
      if (content.contains("text") && content["text"].is_string() && !content["text"].get<std::string>().empty()) {
        out.emplace_back(TextDelta{content["text"].get<std::string>()});
      }
    } else if (type == "tool-plan-delta") {
      std::string plan = message.value("tool_plan", "");
      // The plan before a tool call is treated as reasoning and shares its id with the thinking
      // text.
      if (!plan.empty()) out.emplace_back(ReasoningDelta{stream_id_, plan});
    } else if (type == "tool-call-start") {
      int index = block_index(event);
      const Json& call = message.value("tool_calls", Json::object());
      Partial& partial = calls_[index];
      // An id is made up if the provider sent none, because the deltas and the finished call need
      // one to be matched by.
      partial.id = call.value("id", make_tool_call_id());
      const Json& f = call.value("function", Json::object());
      partial.name = f.value("name", "");
      partial.arguments = f.value("arguments", "");
      // Only this first delta has the name; the ones that follow repeat the id and leave the name
      // empty.
      out.emplace_back(ToolCallDelta{partial.id, partial.name, partial.arguments});
    } else if (type == "tool-call-delta") {
      int index = block_index(event);
      std::string piece =
          message.value("tool_calls", Json::object()).value("function", Json::object()).value("arguments", "");
      calls_[index].arguments += piece;
      out.emplace_back(ToolCallDelta{calls_[index].id, "", piece});
    } else if (type == "tool-call-end") {
      int index = block_index(event);
      auto it = calls_.find(index);
      if (it != calls_.end()) {
        // Arguments are parsed only now, because fragments such as {"a" and :1} are not valid JSON
        // until joined. An end event for an unknown index is ignored.
        out.emplace_back(ToolCallItem{ToolCall{it->second.id, std::nullopt, it->second.name,
                                               arguments_from_text(it->second.arguments), std::nullopt}});
        called_tools_ = true;
        // Frees the index, so a repeated end event cannot deliver the call twice.
        calls_.erase(it);
      }
    } else if (type == "message-end") {
      const Json& delta = event.value("delta", Json::object());
      CompletionResponse final;
      // called_tools_ is true only if at least one call reached its end event.
      final.finish_reason = stop_after_calls(finish_reason_at(delta, "finish_reason"), called_tools_);
      if (delta.contains("usage") && delta["usage"].is_object()) final.usage = read_usage(delta["usage"]);
      // raw holds just this closing event, not the whole stream.
      final.raw = event;
      out.emplace_back(FinalItem{std::move(final)});
      complete_ = true;
      return false;
    } else if (event.contains("message") && !event.contains("delta") && type.empty()) {
      // An object with a message but neither type nor delta is an error body sent in place of an
      // event; its text is passed on verbatim.
      out.emplace_back(ErrorItem::of(ErrorKind::ProviderResponse, data));
      complete_ = true;
      return false;
    }
    return true;
  }

  void on_end(bool, std::vector<StreamItem>& out) override {
    // Text may already have been delivered by then; the error tells the consumer that it was cut
    // short. No final item is sent in that case.
    if (!complete_) out.emplace_back(ErrorItem::of(ErrorKind::Provider, "the stream ended before message-end"));
  }

 private:
  struct Partial {
    std::string id;
    std::string name;
    std::string arguments;
  };
  std::string stream_id_;
  // Keyed by block index, so fragments of calls that overlap stay apart.
  std::map<int, Partial> calls_;
  bool called_tools_ = false;
  bool complete_ = false;
};

}  // namespace

std::unique_ptr<EventMapper> cohere_stream_mapper() { return std::make_unique<CohereMapper>(); }

CohereModel::CohereModel(CohereOptions options) : options_(std::move(options)) {}

std::string CohereModel::endpoint() const { return join_url(options_.base_url, "/v2/chat"); }

Json CohereModel::build_body(const CompletionRequest& request, bool streamed) const {
  Json body{{"model", options_.model}, {"messages", convert_messages(request)}};
  if (!request.tools.empty()) body["tools"] = function_tools(request.tools);
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  merge_additional_params(body, request.additional_params);
  // Set after the merge, so that an additional parameter cannot contradict the way the answer will
  // be read.
  body["stream"] = streamed;
  return body;
}

http::Request CohereModel::http_request(const Json& body) const {
  http::Request request = json_post(endpoint(), body);
  request.headers.emplace_back("Authorization", "Bearer " + options_.api_key);
  return request;
}

CompletionStream CohereModel::stream(CompletionRequest request, const runtime::CancellationToken& cancel) {
  // build_body can throw, so it is handed over as a callback instead of being called here. Both
  // callbacks capture by reference, request included, and must therefore run before this function
  // returns.
  return http_event_stream_of([&] { return build_body(request, true); },
                              [&](const Json& body) { return http_request(body); }, options_.client,
                              Framing::ServerSentEvents, cohere_stream_mapper(), cancel);
}

CompletionResponse CohereModel::completion(CompletionRequest request, const runtime::CancellationToken& cancel) {
  // Every member read below may have the wrong type in a malformed answer.
  return reading_reply([&]() -> CompletionResponse {
    http::Response response =
        send_expecting_success(options_.client, http_request(build_body(request, false)), cancel, std::nullopt);
    Json body = parse_body(response.body);
    // A successful status is not enough: a body without "message" is treated as the provider's
    // error.
    if (!body.is_object() || !body.contains("message")) throw_provider_error_body(response, std::nullopt);
    const Json& message = body["message"];
    CompletionResponse out;
    if (message.contains("tool_plan") && message["tool_plan"].is_string() &&
        !message["tool_plan"].get<std::string>().empty()) {
      out.content.emplace_back(Reasoning{
          std::nullopt, {{ReasoningPart::Kind::Text, message["tool_plan"].get<std::string>(), std::nullopt}}});
    }
    for (const auto& c : message.value("content", Json::array())) {
      // Empty blocks and blocks of other types are skipped and remain visible only in raw.
      if (c.value("type", "") == "text" && !c.value("text", "").empty())
        out.content.emplace_back(Text{c.value("text", "")});
    }
    // Noted before nameless calls are filtered out, so that the error below can tell unusable
    // calls from an empty answer.
    bool had_call_metadata = message.contains("tool_calls") && !message["tool_calls"].empty();
    for (const auto& call : message.value("tool_calls", Json::array())) {
      const Json& f = call.value("function", Json::object());
      if (f.value("name", "").empty()) continue;
      out.content.emplace_back(ToolCall{call.value("id", make_tool_call_id()), std::nullopt, f.value("name", ""),
                                        arguments_from_text(f.value("arguments", "")), std::nullopt});
    }
    bool has_answer = false;
    // Reasoning alone is not an answer. A plan with one nameless call leaves only a Reasoning
    // entry and ends in the "metadata" error.
    for (const auto& c : out.content) has_answer = has_answer || !std::holds_alternative<Reasoning>(c);
    if (!has_answer) {
      throw CompletionError(ErrorKind::Response,
                            had_call_metadata
                                ? "response contained tool call metadata without any callable tool content"
                                : "Response contained no message or tool call (empty)");
    }
    out.finish_reason = finish_reason_at(body, "finish_reason");
    if (body.contains("usage") && body["usage"].is_object()) out.usage = read_usage(body["usage"]);
    out.raw = body;
    return out;
  });
}

}  // namespace lumadrift::llm::wire
