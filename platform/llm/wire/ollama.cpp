/*
 * Translates completion requests into Ollama chat bodies and its JSON answers back into stream
 * items or a CompletionResponse. convert_messages and build_body produce the request for both
 * modes. OllamaReader interprets a JSON object of the answer: OllamaMapper feeds it line after
 * line while streaming, and completion feeds it the whole body once. The reader remembers whether
 * tools were called, so read must come before final.
 */
#include "platform/llm/wire/ollama.h"

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/llm/wire/http_stream.h"
#include "platform/llm/wire/stream_mappers.h"

namespace lumadrift::llm::wire {

namespace {

[[noreturn]] void conversion_error(std::string_view why) {
  throw CompletionError(ErrorKind::Request, fmt::format("Message conversion error: {}", why));
}

// Tool results become messages of their own as soon as they are met, while the text and images of
// the same user message are gathered and added after the loop. Tool messages therefore precede the
// user text, even if the text came first in the content.
Json convert_messages(const CompletionRequest& request) {
  Json messages = Json::array();
  if (request.preamble) messages.push_back({{"role", "system"}, {"content", *request.preamble}});
  for (const auto& message : request.history) {
    if (auto* user = std::get_if<UserMessage>(&message)) {
      std::string text;
      Json images = Json::array();
      for (const auto& item : user->content) {
        if (auto* result = std::get_if<ToolResult>(&item)) {
          std::string output;
          for (const auto& c : result->content) {
            if (std::holds_alternative<Image>(c)) conversion_error("Ollama does not support images in tool results");
            output += (output.empty() ? "" : "\n") + std::get<Text>(c).text;
          }
          Json tool{{"role", "tool"}, {"content", output}};
          if (!result->name.empty()) tool["tool_name"] = result->name;
          messages.push_back(std::move(tool));
        } else if (auto* t = std::get_if<Text>(&item)) {
          // Text items and documents share one string with single spaces between them: "a" and "b"
          // become "a b". Empty texts are skipped so that they add no stray space.
          if (!t->text.empty()) text += (text.empty() ? "" : " ") + t->text;
        } else if (auto* doc = std::get_if<Document>(&item)) {
          if (doc->kind != SourceKind::Text) conversion_error("Ollama only accepts documents as text");
          text += (text.empty() ? "" : " ") + doc->data;
        } else {
          const auto& image = std::get<Image>(item);
          if (image.kind != SourceKind::Base64) conversion_error("Ollama images must be base64 encoded data");
          images.push_back(image.data);
        }
      }
      // A message that held only tool results has already been written out above, so no empty user
      // message follows it.
      if (text.empty() && images.empty()) continue;
      Json out{{"role", "user"}, {"content", text}};
      if (!images.empty()) out["images"] = images;
      messages.push_back(std::move(out));
      continue;
    }
    FlatAssistant flat = flatten_assistant(std::get<AssistantMessage>(message), [](const ToolCall& call) -> Json {
      // Arguments are sent as an object, not as text, and the call's id is left out; a tool result
      // refers back by tool name only.
      return {{"function", {{"name", call.name}, {"arguments", arguments_object(call.arguments)}}}};
    });
    // Reasoning alone does not keep a message: without text or calls the whole turn is left out.
    if (flat.text.empty() && flat.calls.empty()) continue;
    Json out{{"role", "assistant"}, {"content", flat.text}};
    if (!flat.calls.empty()) out["tool_calls"] = flat.calls;
    if (!flat.reasoning.empty()) out["thinking"] = flat.reasoning;
    messages.push_back(std::move(out));
  }
  return messages;
}

// One line of the answer, streamed or whole.
class OllamaReader {
 public:
  void read(const Json& line, std::vector<StreamItem>& out) {
    // Created once and then reused, so the reasoning deltas of one answer share an id even when
    // they arrive on different lines.
    if (stream_id_.empty()) stream_id_ = make_tool_call_id();
    // value() returns a temporary; binding it to a const reference keeps it alive until the end of
    // the function.
    const Json& message = line.value("message", Json::object());
    if (message.contains("thinking") && message["thinking"].is_string()) {
      std::string thinking = message["thinking"].get<std::string>();
      if (!thinking.empty()) out.emplace_back(ReasoningDelta{stream_id_, thinking});
    }
    if (message.contains("content") && message["content"].is_string()) {
      std::string text = message["content"].get<std::string>();
      if (!text.empty()) out.emplace_back(TextDelta{text});
    }
    for (const auto& call : message.value("tool_calls", Json::array())) {
      const Json& f = call.value("function", Json::object());
      // An id is made up when the call carries none, so that each tool call item has one.
      std::string id =
          call.contains("id") && call["id"].is_string() ? call["id"].get<std::string>() : make_tool_call_id();
      called_tools_ = true;
      out.emplace_back(ToolCallItem{
          ToolCall{id, std::nullopt, f.value("name", ""), f.value("arguments", Json::object()), std::nullopt}});
    }
  }

  // Reads the closing counters and reason. A count that is missing or not an unsigned integer is
  // taken as 0, so 12 prompt tokens without an eval_count total 12. Calls seen on earlier lines
  // turn a plain "stop" into "tool_calls".
  FinalItem final(const Json& line) const {
    CompletionResponse response;
    auto number = [&](const char* key) -> uint64_t {
      return line.contains(key) && line[key].is_number_unsigned() ? line[key].get<uint64_t>() : 0;
    };
    response.usage.input_tokens = number("prompt_eval_count");
    response.usage.output_tokens = number("eval_count");
    response.usage.total_tokens = response.usage.input_tokens + response.usage.output_tokens;
    response.finish_reason = stop_after_calls(finish_reason_at(line, "done_reason"), called_tools_);
    response.raw = line;
    return FinalItem{std::move(response)};
  }

 private:
  std::string stream_id_;
  bool called_tools_ = false;
};

class OllamaMapper : public EventMapper {
 public:
  bool on_event(std::string_view, const std::string& data, std::vector<StreamItem>& out) override {
    auto parsed = parse_event(data, out);
    // parse_event has already queued the error, and returning true lets the stream go on to the
    // next line. A valid line that is not an object is skipped without an item.
    if (!parsed) return true;
    Json line = std::move(*parsed);
    if (!line.is_object()) return true;
    if (line.contains("error")) {
      out.emplace_back(ErrorItem::of(ErrorKind::ProviderResponse, data));
      done_ = true;
      return false;
    }
    // The closing line may carry content too, so it is read before its "done" flag is checked.
    // This puts its deltas ahead of the FinalItem and lets its tool calls count towards the finish
    // reason.
    reader_.read(line, out);
    if (line.value("done", false)) {
      out.emplace_back(reader_.final(line));
      done_ = true;
      return false;
    }
    return true;
  }
  void on_end(bool, std::vector<StreamItem>& out) override {
    // done_ is set by both a provider error and a finished answer, so this error is added only
    // when the body stopped without either.
    if (!done_) out.emplace_back(ErrorItem::of(ErrorKind::Provider, "the stream ended before the answer was done"));
  }

 private:
  OllamaReader reader_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<EventMapper> ollama_stream_mapper() { return std::make_unique<OllamaMapper>(); }

OllamaModel::OllamaModel(OllamaOptions options) : options_(std::move(options)) {}

std::string OllamaModel::endpoint() const { return join_url(options_.base_url, "api/chat"); }

Json OllamaModel::build_body(const CompletionRequest& request, bool streamed) const {
  Json body{{"model", options_.model}, {"messages", convert_messages(request)}, {"stream", streamed}};
  if (!request.tools.empty()) body["tools"] = function_tools(request.tools);
  Json options = Json::object();
  if (request.temperature) options["temperature"] = *request.temperature;
  if (request.max_tokens) options["num_predict"] = *request.max_tokens;
  if (!options.empty()) body["options"] = options;
  merge_additional_params(body, request.additional_params);
  // Set again because the merge may have replaced it. The caller has already chosen how the answer
  // will be read, so additional parameters must not switch the mode. An "options" object among
  // them does replace the one built above.
  body["stream"] = streamed;
  return body;
}

http::Request OllamaModel::http_request(const Json& body) const {
  http::Request request = json_post(endpoint(), body);
  // With an empty key the header is left out entirely.
  if (!options_.api_key.empty()) request.headers.emplace_back("Authorization", "Bearer " + options_.api_key);
  return request;
}

CompletionStream OllamaModel::stream(CompletionRequest request, const runtime::CancellationToken& cancel) {
  return http_event_stream_of([&] { return build_body(request, true); },
                              [&](const Json& body) { return http_request(body); }, options_.client, Framing::JsonLines,
                              ollama_stream_mapper(), cancel);
}

CompletionResponse OllamaModel::completion(CompletionRequest request, const runtime::CancellationToken& cancel) {
  // Every member read below may have the wrong type in a malformed answer.
  return reading_reply([&]() -> CompletionResponse {
    http::Response response =
        send_expecting_success(options_.client, http_request(build_body(request, false)), cancel, std::nullopt);
    Json body = parse_body(response.body);
    // An error can arrive with a 2xx status, which send_expecting_success lets through, so the
    // body is checked as well.
    if (!body.is_object() || body.contains("error")) throw_provider_error_body(response, std::nullopt);
    if (!body.contains("message") || !body["message"].is_object()) {
      throw CompletionError(ErrorKind::Response, "Chat response does not include an assistant message");
    }
    // The whole answer has the same members as a streamed line, so one read yields all of its
    // items, with at most one reasoning and one text delta.
    OllamaReader reader;
    std::vector<StreamItem> items;
    reader.read(body, items);
    CompletionResponse out;
    std::string text;
    for (auto& item : items) {
      if (auto* t = std::get_if<TextDelta>(&item)) text += t->text;
      if (auto* call = std::get_if<ToolCallItem>(&item)) out.content.emplace_back(std::move(call->call));
      if (auto* r = std::get_if<ReasoningDelta>(&item)) {
        // Reasoning goes to the front and the text is added after the loop, so the content order
        // is reasoning, tool calls, text.
        out.content.insert(out.content.begin(),
                           Reasoning{std::nullopt, {{ReasoningPart::Kind::Text, r->delta, std::nullopt}}});
      }
    }
    if (!text.empty()) out.content.emplace_back(Text{text});
    FinalItem final = reader.final(body);
    out.usage = final.response.usage;
    out.finish_reason = final.response.finish_reason;
    out.raw = body;
    return out;
  });
}

}  // namespace lumadrift::llm::wire
