#include "platform/llm/wire/anthropic.h"

#include <map>

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/llm/wire/block_index.h"
#include "platform/llm/wire/http_stream.h"
#include "platform/llm/wire/stream_mappers.h"

namespace lumadrift::llm::wire {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

Json image_block(const Image& image) {
  if (image.kind == SourceKind::Base64) {
    return {{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", image_mime_type(image.media_type)}, {"data", image.data}}}};
  }
  return {{"type", "image"}, {"source", {{"type", "url"}, {"url", image.data}}}};
}

Json document_block(const Document& doc) {
  if (doc.kind == SourceKind::Base64) {
    return {{"type", "document"},
            {"source",
             {{"type", "base64"},
              {"media_type", document_mime_type(doc.media_type.value_or(DocumentMediaType::Pdf))},
              {"data", doc.data}}}};
  }
  if (doc.kind == SourceKind::Url) {
    return {{"type", "document"}, {"source", {{"type", "url"}, {"url", doc.data}}}};
  }
  return {{"type", "document"}, {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", doc.data}}}};
}

Json convert_messages(const CompletionRequest& request) {
  Json messages = Json::array();
  for (const auto& message : request.history) {
    Json blocks = Json::array();
    if (auto* user = std::get_if<UserMessage>(&message)) {
      // Tool results must open the message.
      for (const auto& item : user->content) {
        auto* result = std::get_if<ToolResult>(&item);
        if (!result) continue;
        Json content = Json::array();
        for (const auto& c : result->content) {
          if (auto* t = std::get_if<Text>(&c)) {
            if (!t->text.empty()) content.push_back({{"type", "text"}, {"text", t->text}});
          } else {
            content.push_back(image_block(std::get<Image>(c)));
          }
        }
        Json block{{"type", "tool_result"}, {"tool_use_id", result->wire_id()}};
        if (!content.empty()) block["content"] = content;
        blocks.push_back(std::move(block));
      }
      for (const auto& item : user->content) {
        if (auto* t = std::get_if<Text>(&item)) {
          if (!t->text.empty()) blocks.push_back({{"type", "text"}, {"text", t->text}});
        } else if (auto* image = std::get_if<Image>(&item)) {
          blocks.push_back(image_block(*image));
        } else if (auto* doc = std::get_if<Document>(&item)) {
          blocks.push_back(document_block(*doc));
        }
      }
      if (!blocks.empty()) messages.push_back({{"role", "user"}, {"content", blocks}});
      continue;
    }
    const auto& assistant = std::get<AssistantMessage>(message);
    for (const auto& item : assistant.content) {
      if (auto* r = std::get_if<Reasoning>(&item)) {
        // Thinking travels back only with its signature; unsigned reasoning is dropped.
        for (const auto& part : r->content) {
          if (part.kind == ReasoningPart::Kind::Text && part.signature && !part.signature->empty()) {
            blocks.push_back({{"type", "thinking"}, {"thinking", part.text}, {"signature", *part.signature}});
          } else if (part.kind == ReasoningPart::Kind::Redacted) {
            blocks.push_back({{"type", "redacted_thinking"}, {"data", part.text}});
          }
        }
      }
    }
    for (const auto& item : assistant.content) {
      if (auto* t = std::get_if<Text>(&item)) {
        if (!t->text.empty()) blocks.push_back({{"type", "text"}, {"text", t->text}});
      } else if (auto* call = std::get_if<ToolCall>(&item)) {
        blocks.push_back({{"type", "tool_use"},
                          {"id", call->wire_id()},
                          {"name", call->name},
                          {"input", arguments_object(call->arguments)}});
      }
    }
    if (!blocks.empty()) messages.push_back({{"role", "assistant"}, {"content", blocks}});
  }
  return messages;
}

Usage read_usage(const Json& usage, Usage into) {
  auto number = [&](const char* key) -> std::optional<uint64_t> {
    if (usage.contains(key) && usage[key].is_number_unsigned()) return usage[key].get<uint64_t>();
    return std::nullopt;
  };
  if (auto v = number("input_tokens")) into.input_tokens = *v;
  if (auto v = number("output_tokens")) into.output_tokens = *v;
  if (auto v = number("cache_read_input_tokens")) into.cached_input_tokens = *v;
  into.total_tokens = into.input_tokens + into.output_tokens;
  return into;
}

class AnthropicMapper : public EventMapper {
 public:
  bool on_event(std::string_view, const std::string& data, std::vector<StreamItem>& out) override {
    auto parsed = parse_event(data, out);
    if (!parsed) return true;
    Json event = std::move(*parsed);
    std::string type = event.is_object() ? event.value("type", "") : "";
    if (type == "message_start") {
      const Json& message = event.value("message", Json::object());
      if (message.contains("id") && message["id"].is_string()) message_id_ = message["id"].get<std::string>();
      if (message.contains("usage") && message["usage"].is_object()) usage_ = read_usage(message["usage"], usage_);
    } else if (type == "content_block_start") {
      int index = block_index(event);
      Block& block = blocks_[index];
      const Json& cb = event.value("content_block", Json::object());
      block.type = cb.value("type", "");
      if (block.type == "tool_use") {
        block.id = cb.value("id", "");
        block.name = cb.value("name", "");
        out.emplace_back(ToolCallDelta{block.id, block.name, ""});
      } else if (block.type == "thinking") {
        block.text = cb.value("thinking", "");
        block.signature = cb.value("signature", "");
        if (!block.text.empty()) out.emplace_back(ReasoningDelta{block_id(index), block.text});
      } else if (block.type == "redacted_thinking") {
        block.text = cb.value("data", "");
      } else if (block.type == "text") {
        std::string text = cb.value("text", "");
        if (!text.empty()) out.emplace_back(TextDelta{text});
      }
    } else if (type == "content_block_delta") {
      int index = block_index(event);
      Block& block = blocks_[index];
      const Json& delta = event.value("delta", Json::object());
      std::string kind = delta.value("type", "");
      if (kind == "text_delta") {
        std::string text = delta.value("text", "");
        if (!text.empty()) out.emplace_back(TextDelta{text});
      } else if (kind == "input_json_delta") {
        std::string piece = delta.value("partial_json", "");
        block.text += piece;
        out.emplace_back(ToolCallDelta{block.id, "", piece});
      } else if (kind == "thinking_delta") {
        std::string piece = delta.value("thinking", "");
        block.text += piece;
        if (!piece.empty()) out.emplace_back(ReasoningDelta{block_id(index), piece});
      } else if (kind == "signature_delta") {
        block.signature += delta.value("signature", "");
      }
    } else if (type == "content_block_stop") {
      int index = block_index(event);
      auto it = blocks_.find(index);
      if (it != blocks_.end()) finish_block(index, it->second, out);
    } else if (type == "message_delta") {
      const Json& delta = event.value("delta", Json::object());
      if (delta.contains("stop_reason") && delta["stop_reason"].is_string()) {
        stop_reason_ = normalise_finish_reason(delta["stop_reason"].get<std::string>());
      }
      if (event.contains("usage") && event["usage"].is_object()) usage_ = read_usage(event["usage"], usage_);
    } else if (type == "message_stop") {
      return false;
    } else if (type == "error") {
      // The provider gave up on this answer: nothing more follows.
      out.emplace_back(ErrorItem::of(ErrorKind::ProviderResponse, data));
      failed_ = true;
      return false;
    }
    return true;
  }

  void on_end(bool complete, std::vector<StreamItem>& out) override {
    if (failed_) return;
    if (!complete) {
      out.emplace_back(ErrorItem::of(ErrorKind::Provider, "the stream ended before the message was complete"));
      return;
    }
    CompletionResponse response;
    response.usage = usage_;
    response.finish_reason = stop_reason_.empty() ? "stop" : stop_reason_;
    response.raw = {{"id", message_id_}, {"stop_reason", response.finish_reason}};
    out.emplace_back(FinalItem{std::move(response)});
  }

 private:
  struct Block {
    std::string type;
    std::string id;
    std::string name;
    std::string text;
    std::string signature;
  };

  // Thinking blocks have no id of their own; the message id keeps them apart across turns.
  std::string block_id(int index) {
    if (message_id_.empty()) message_id_ = make_tool_call_id();
    return fmt::format("{}:{}", message_id_, index);
  }

  void finish_block(int index, Block& block, std::vector<StreamItem>& out) {
    if (block.type == "tool_use") {
      Json input = Json::object();
      if (!block.text.empty()) {
        try {
          input = parse_json(block.text, DuplicateKeys::KeepLast);
        } catch (const Error& e) {
          out.emplace_back(ErrorItem::of(ErrorKind::Json, e.message()));
          return;
        }
      }
      out.emplace_back(ToolCallItem{ToolCall{block.id, std::nullopt, block.name, std::move(input), std::nullopt}});
    } else if (block.type == "thinking") {
      std::optional<std::string> signature;
      if (!block.signature.empty()) signature = block.signature;
      out.emplace_back(ReasoningItem{Reasoning{block_id(index), {{ReasoningPart::Kind::Text, block.text, signature}}}});
    } else if (block.type == "redacted_thinking") {
      out.emplace_back(
          ReasoningItem{Reasoning{block_id(index), {{ReasoningPart::Kind::Redacted, block.text, std::nullopt}}}});
    }
  }

  std::string message_id_;
  bool failed_ = false;
  std::map<int, Block> blocks_;
  Usage usage_;
  std::string stop_reason_;
};

}  // namespace

std::unique_ptr<EventMapper> anthropic_stream_mapper() { return std::make_unique<AnthropicMapper>(); }

std::string normalise_anthropic_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (std::string_view tail : {"/v1/messages", "/messages", "/v1"}) {
    if (ends_with(base, tail)) {
      base.erase(base.size() - tail.size());
      break;
    }
  }
  return base;
}

void check_header_value(std::string_view name, std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      throw CompletionError(ErrorKind::Http, fmt::format("Http client error: invalid value for header {}", name));
    }
  }
}

AnthropicModel::AnthropicModel(AnthropicOptions options) : options_(std::move(options)) {
  check_header_value("x-api-key", options_.api_key);
  for (const auto& beta : options_.betas) check_header_value("anthropic-beta", beta);
}

std::string AnthropicModel::endpoint() const { return normalise_anthropic_base(options_.base_url) + "/v1/messages"; }

Json AnthropicModel::build_body(const CompletionRequest& request, bool streamed) const {
  Json body{{"model", options_.model},
            {"max_tokens", request.max_tokens.value_or(options_.fallback_max_tokens)},
            {"messages", convert_messages(request)}};
  if (request.preamble && !request.preamble->empty()) body["system"] = *request.preamble;
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& tool : request.tools) {
      tools.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.parameters}});
    }
    body["tools"] = tools;
  }
  if (request.temperature) body["temperature"] = *request.temperature;
  merge_additional_params(body, request.additional_params);
  if (streamed) body["stream"] = true;
  return body;
}

http::Request AnthropicModel::http_request(const Json& body) const {
  http::Request request = json_post(endpoint(), body);
  request.headers.emplace_back("x-api-key", options_.api_key);
  request.headers.emplace_back("anthropic-version", options_.version);
  if (!options_.betas.empty()) {
    std::string joined;
    for (const auto& beta : options_.betas) joined += (joined.empty() ? "" : ",") + beta;
    request.headers.emplace_back("anthropic-beta", joined);
  }
  return request;
}

CompletionStream AnthropicModel::stream(CompletionRequest request, const runtime::CancellationToken& cancel) {
  return http_event_stream(options_.client, http_request(build_body(request, true)), Framing::ServerSentEvents,
                           anthropic_stream_mapper(), cancel);
}

CompletionResponse AnthropicModel::completion(CompletionRequest request, const runtime::CancellationToken& cancel) {
  // Every member read below may have the wrong type in a malformed answer.
  return reading_reply([&]() -> CompletionResponse {
    http::Response response =
        send_expecting_success(options_.client, http_request(build_body(request, false)), cancel, std::nullopt);
    Json body = parse_body(response.body);
    if (!body.is_object() || body.value("type", "") == "error") throw_provider_error_body(response, std::nullopt);
    CompletionResponse out;
    for (const auto& block : body.value("content", Json::array())) {
      std::string type = block.value("type", "");
      if (type == "text") {
        out.content.emplace_back(Text{block.value("text", "")});
      } else if (type == "tool_use") {
        out.content.emplace_back(ToolCall{block.value("id", ""), std::nullopt, block.value("name", ""),
                                          block.value("input", Json::object()), std::nullopt});
      } else if (type == "thinking") {
        std::optional<std::string> signature;
        if (block.contains("signature") && block["signature"].is_string())
          signature = block["signature"].get<std::string>();
        out.content.emplace_back(
            Reasoning{std::nullopt, {{ReasoningPart::Kind::Text, block.value("thinking", ""), signature}}});
      } else if (type == "redacted_thinking") {
        out.content.emplace_back(
            Reasoning{std::nullopt, {{ReasoningPart::Kind::Redacted, block.value("data", ""), std::nullopt}}});
      }
    }
    if (out.content.empty())
      throw CompletionError(ErrorKind::Response, "Response contained no message or tool call (empty)");
    if (body.contains("stop_reason") && body["stop_reason"].is_string()) {
      out.finish_reason = normalise_finish_reason(body["stop_reason"].get<std::string>());
    }
    if (body.contains("usage") && body["usage"].is_object()) out.usage = read_usage(body["usage"], {});
    out.raw = body;
    return out;
  });
}

}  // namespace lumadrift::llm::wire
