/*
 * Converts completion requests into Gemini contents and reads the answers back. GeminiReader does
 * the reading for both modes: in a stream, GeminiMapper feeds it each chunk and calls finish() at
 * the end, while completion() feeds it the whole body once and folds the resulting items into a
 * response. The reader gathers thought text, signature, usage and finish reason across chunks, so
 * it serves a single answer, and finish() must come after the last read().
 */
#include "platform/llm/wire/gemini.h"

#include <map>

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/llm/wire/http_stream.h"
#include "platform/llm/wire/stream_mappers.h"

namespace lumadrift::llm::wire {

namespace {

Json image_part(const Image& image) {
  if (image.kind == SourceKind::Base64) {
    return {{"inlineData", {{"mimeType", image_mime_type(image.media_type)}, {"data", image.data}}}};
  }
  // For any other kind, data is taken to be a URI instead of the bytes themselves.
  return {{"fileData", {{"mimeType", image_mime_type(image.media_type)}, {"fileUri", image.data}}}};
}

Json convert_contents(const CompletionRequest& request) {
  // Function responses must name their function; the stored results may not, so the names come
  // from the calls that asked for them.
  std::map<std::string, std::string> call_names;
  // The history is walked in order, so a call must come before its result for the name to be
  // found.
  Json contents = Json::array();
  for (const auto& message : request.history) {
    Json parts = Json::array();
    if (auto* user = std::get_if<UserMessage>(&message)) {
      for (const auto& item : user->content) {
        if (auto* result = std::get_if<ToolResult>(&item)) {
          std::string text;
          // Images cannot go into the text result, so they are held back and added as parts of
          // their own right after the function response.
          Json images = Json::array();
          for (const auto& c : result->content) {
            if (auto* t = std::get_if<Text>(&c)) {
              text += (text.empty() ? "" : "\n") + t->text;
            } else {
              images.push_back(image_part(std::get<Image>(c)));
            }
          }
          std::string name = result->name;
          if (name.empty()) {
            // Calls are stored and looked up by wire_id(), so both sides agree on the key. If no
            // call matches, the name stays empty.
            auto it = call_names.find(result->wire_id());
            if (it != call_names.end()) name = it->second;
          }
          // The response has to be an object, so the joined text is wrapped under "result".
          parts.push_back({{"functionResponse", {{"name", name}, {"response", {{"result", text}}}}}});
          for (auto& image : images) parts.push_back(std::move(image));
        } else if (auto* t = std::get_if<Text>(&item)) {
          if (!t->text.empty()) parts.push_back({{"text", t->text}});
        } else if (auto* image = std::get_if<Image>(&item)) {
          parts.push_back(image_part(*image));
        } else if (auto* doc = std::get_if<Document>(&item)) {
          if (doc->kind == SourceKind::Base64) {
            // A document without a media type is declared as PDF.
            parts.push_back({{"inlineData",
                              {{"mimeType", document_mime_type(doc->media_type.value_or(DocumentMediaType::Pdf))},
                               {"data", doc->data}}}});
          } else {
            // Every other kind of document is passed on as plain text.
            parts.push_back({{"text", doc->data}});
          }
        }
      }
      // A message whose items were all empty leaves no parts and is left out rather than sent
      // empty.
      if (!parts.empty()) contents.push_back({{"role", "user"}, {"parts", parts}});
      continue;
    }
    const auto& assistant = std::get<AssistantMessage>(message);
    for (const auto& item : assistant.content) {
      if (auto* r = std::get_if<Reasoning>(&item)) {
        // Thoughts go back only with their signature.
        for (const auto& part : r->content) {
          if (part.kind == ReasoningPart::Kind::Text && part.signature && !part.signature->empty()) {
            parts.push_back({{"text", part.text}, {"thought", true}, {"thoughtSignature", *part.signature}});
          }
        }
      } else if (auto* t = std::get_if<Text>(&item)) {
        if (!t->text.empty()) parts.push_back({{"text", t->text}});
      } else if (auto* call = std::get_if<ToolCall>(&item)) {
        // Recorded for results later in the history that lack a name.
        call_names[call->wire_id()] = call->name;
        Json part{{"functionCall", {{"name", call->name}, {"args", arguments_object(call->arguments)}}}};
        // The signature belongs to the part, beside the functionCall and not inside it, the same
        // place it is read from in answers.
        if (call->signature) part["thoughtSignature"] = *call->signature;
        parts.push_back(std::move(part));
      } else if (auto* image = std::get_if<Image>(&item)) {
        parts.push_back(image_part(*image));
      }
    }
    if (!parts.empty()) contents.push_back({{"role", "model"}, {"parts", parts}});
  }
  return contents;
}

// Thought tokens are counted as output: 10 prompt, 5 candidate and 3 thought tokens give 8 output
// and, if no total was sent, a total of 18. Counts that are absent, negative or fractional are
// read as 0.
Usage read_usage(const Json& meta) {
  auto number = [&](const char* key) -> uint64_t {
    return meta.contains(key) && meta[key].is_number_unsigned() ? meta[key].get<uint64_t>() : 0;
  };
  Usage out;
  out.input_tokens = number("promptTokenCount");
  out.output_tokens = number("candidatesTokenCount") + number("thoughtsTokenCount");
  out.total_tokens = number("totalTokenCount");
  if (out.total_tokens == 0) out.total_tokens = out.input_tokens + out.output_tokens;
  out.cached_input_tokens = number("cachedContentTokenCount");
  return out;
}

// Reads one GenerateContentResponse, streamed or whole.
class GeminiReader {
 public:
  // Called once for each chunk, or once for a whole body. It appends items that can be passed on
  // at once and keeps the rest for finish().
  void read(const Json& response, std::vector<StreamItem>& out) {
    // Set only once, because the id of the reasoning is built from it and must not change between
    // chunks.
    if (response_id_.empty()) {
      response_id_ = response.contains("responseId") && response["responseId"].is_string()
                         ? response["responseId"].get<std::string>()
                         : make_tool_call_id();
    }
    if (response.contains("usageMetadata") && response["usageMetadata"].is_object()) {
      // Replaces the earlier numbers instead of adding to them, so the last metadata received
      // counts.
      usage_ = read_usage(response["usageMetadata"]);
    }
    const Json& candidates = response.value("candidates", Json::array());
    // Only the first candidate is read. The id and usage are taken before this return, so a chunk
    // with metadata alone still counts.
    if (candidates.empty() || !candidates[0].is_object()) return;
    const Json& candidate = candidates[0];
    if (candidate.contains("finishReason") && candidate["finishReason"].is_string()) {
      // Chunks without a finish reason leave the earlier one in place.
      finish_reason_ = normalise_finish_reason(candidate["finishReason"].get<std::string>());
    }
    const Json& content = candidate.value("content", Json::object());
    for (const auto& part : content.value("parts", Json::array())) {
      std::optional<std::string> signature;
      if (part.contains("thoughtSignature") && part["thoughtSignature"].is_string()) {
        signature = part["thoughtSignature"].get<std::string>();
      }
      if (part.contains("functionCall")) {
        const Json& fc = part["functionCall"];
        // Calls without an id get one made up, so that a later result can refer to them.
        std::string id = fc.contains("id") && fc["id"].is_string() ? fc["id"].get<std::string>() : make_tool_call_id();
        called_tools_ = true;
        // A call arrives whole in a single part, so it needs no gathering of fragments. Its
        // signature stays with the call and does not touch signature_.
        out.emplace_back(ToolCallItem{
            ToolCall{id, std::nullopt, fc.value("name", ""), fc.value("args", Json::object()), signature}});
      } else if (part.contains("inlineData")) {
        const Json& d = part["inlineData"];
        out.emplace_back(
            ImageItem{Image{SourceKind::Base64, d.value("data", ""),
                            image_media_type_from_mime(d.value("mimeType", "")), std::nullopt, std::nullopt}});
      } else if (part.contains("text") && part["text"].is_string()) {
        std::string text = part["text"].get<std::string>();
        if (part.value("thought", false)) {
          thought_ += text;
          // The latest signature wins, and a part without one does not clear it.
          if (signature) signature_ = signature;
          if (!text.empty()) out.emplace_back(ReasoningDelta{reasoning_id(), text});
        } else {
          // A signature may also come on an ordinary text part, even an empty one, so it is kept
          // before the text is checked.
          if (signature) signature_ = signature;
          if (!text.empty()) out.emplace_back(TextDelta{text});
        }
      }
    }
  }

  void finish(std::vector<StreamItem>& out, Json raw) {
    // A signature without any thought text still gives a reasoning item, since it would otherwise
    // be lost for the next turn.
    if (!thought_.empty() || signature_) {
      out.emplace_back(ReasoningItem{Reasoning{reasoning_id(), {{ReasoningPart::Kind::Text, thought_, signature_}}}});
    }
    CompletionResponse final;
    final.usage = usage_;
    // An answer that gave no finish reason is treated as "stop".
    final.finish_reason = stop_after_calls(finish_reason_.empty() ? "stop" : finish_reason_, called_tools_);
    final.raw = std::move(raw);
    out.emplace_back(FinalItem{std::move(final)});
  }

 private:
  // With the response id "r1" this gives "r1:thought", the same for every delta and for the
  // finished block.
  std::string reasoning_id() const { return response_id_ + ":thought"; }

  std::string response_id_;
  std::string thought_;
  std::optional<std::string> signature_;
  Usage usage_;
  std::string finish_reason_;
  bool called_tools_ = false;
};

// NOLINTNEXTLINE(bugprone-exception-escape): the check misreads nlohmann::json's noexcept move constructor.
class GeminiMapper : public EventMapper {
 public:
  // Returns false only for an error chunk; malformed or unexpected JSON is passed over and reading
  // goes on.
  bool on_event(std::string_view, const std::string& data, std::vector<StreamItem>& out) override {
    auto parsed = parse_event(data, out);
    if (!parsed) return true;
    Json chunk = std::move(*parsed);
    if (!chunk.is_object()) return true;
    if (chunk.contains("error")) {
      out.emplace_back(ErrorItem::of(ErrorKind::ProviderResponse, data));
      // Keeps on_end from adding a final item after the error.
      failed_ = true;
      return false;
    }
    reader_.read(chunk, out);
    // Moved only after the reader is done with it. The final item's raw is thus the last chunk,
    // not the whole stream.
    last_ = std::move(chunk);
    return true;
  }
  // No event is looked for that marks the end, so the end of the stream itself triggers the
  // reasoning and final items.
  void on_end(bool, std::vector<StreamItem>& out) override {
    if (!failed_) reader_.finish(out, std::move(last_));
  }

 private:
  GeminiReader reader_;
  Json last_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<EventMapper> gemini_stream_mapper() { return std::make_unique<GeminiMapper>(); }

GeminiModel::GeminiModel(GeminiOptions options) : options_(std::move(options)) {}

std::string GeminiModel::endpoint(bool streamed) const {
  std::string model = options_.model;
  // The model may be given with or without its prefix of 7 characters: "models/m1" and "m1" both
  // lead to /v1beta/models/m1:generateContent.
  if (model.rfind("models/", 0) == 0) model.erase(0, 7);
  // alt=sse asks for server-sent events, the framing that stream() expects.
  return join_url(options_.base_url, fmt::format("/v1beta/models/{}:{}", model,
                                                 streamed ? "streamGenerateContent?alt=sse" : "generateContent"));
}

// The body is the same for both modes; only the address tells the provider whether to stream.
Json GeminiModel::build_body(const CompletionRequest& request) const {
  Json body{{"contents", convert_contents(request)}};
  if (request.preamble && !request.preamble->empty()) {
    body["systemInstruction"] = {{"parts", {{{"text", *request.preamble}}}}};
  }
  if (!request.tools.empty()) {
    Json declarations = Json::array();
    for (const auto& tool : request.tools) {
      declarations.push_back(
          {{"name", tool.name}, {"description", tool.description}, {"parametersJsonSchema", tool.parameters}});
    }
    // All functions go into one tool entry with a list of declarations.
    body["tools"] = {{{"functionDeclarations", declarations}}};
  }
  Json config = Json::object();
  if (request.temperature) config["temperature"] = *request.temperature;
  if (request.max_tokens) config["maxOutputTokens"] = *request.max_tokens;
  // A copy, because generationConfig may be taken out of it below.
  std::optional<Json> params = request.additional_params;
  // Generation settings given as parameters join the ones above rather than replacing them.
  if (params && params->is_object() && params->contains("generationConfig") &&
      (*params)["generationConfig"].is_object()) {
    for (auto it = (*params)["generationConfig"].begin(); it != (*params)["generationConfig"].end(); ++it) {
      // The caller's value wins for the same key: a request temperature of 0.2 with
      // {"temperature": 0.7, "topK": 5} gives 0.7 and topK 5, and maxOutputTokens stays if it was
      // set.
      config[it.key()] = it.value();
    }
    // Already merged, so it must not reach the general merge below a second time.
    params->erase("generationConfig");
  }
  if (!config.empty()) body["generationConfig"] = config;
  merge_additional_params(body, params);
  return body;
}

http::Request GeminiModel::http_request(const Json& body, bool streamed) const {
  http::Request request = json_post(endpoint(streamed), body);
  request.headers.emplace_back("x-goog-api-key", options_.api_key);
  return request;
}

CompletionStream GeminiModel::stream(CompletionRequest request, const runtime::CancellationToken& cancel) {
  return http_event_stream(options_.client, http_request(build_body(request), true), Framing::ServerSentEvents,
                           gemini_stream_mapper(), cancel);
}

CompletionResponse GeminiModel::completion(CompletionRequest request, const runtime::CancellationToken& cancel) {
  // Every member read below may have the wrong type in a malformed answer.
  return reading_reply([&]() -> CompletionResponse {
    http::Response response =
        send_expecting_success(options_.client, http_request(build_body(request), false), cancel, std::nullopt);
    Json body = parse_body(response.body);
    if (!body.is_object() || body.contains("error")) throw_provider_error_body(response, std::nullopt);
    // A one-shot answer goes through the same reader as a stream, so both modes interpret parts in
    // the same way.
    GeminiReader reader;
    std::vector<StreamItem> items;
    reader.read(body, items);
    reader.finish(items, body);
    CompletionResponse out;
    std::string text;
    for (auto& item : items) {
      // Text pieces are joined without a separator, as a stream's consumer would do. Reasoning
      // deltas have no branch because the ReasoningItem repeats their text in full.
      if (auto* t = std::get_if<TextDelta>(&item)) {
        text += t->text;
      } else if (auto* call = std::get_if<ToolCallItem>(&item)) {
        out.content.emplace_back(std::move(call->call));
      } else if (auto* image = std::get_if<ImageItem>(&item)) {
        out.content.emplace_back(std::move(image->image));
      } else if (auto* r = std::get_if<ReasoningItem>(&item)) {
        // finish() emits the reasoning after everything else, so it is put at the front here.
        out.content.insert(out.content.begin(), std::move(r->reasoning));
      } else if (auto* final = std::get_if<FinalItem>(&item)) {
        out.usage = final->response.usage;
        out.finish_reason = final->response.finish_reason;
        out.raw = std::move(final->response.raw);
      }
    }
    // Text is added last, which gives the order reasoning, then calls and images as they came,
    // then one text.
    if (!text.empty()) out.content.emplace_back(Text{text});
    // A block of reasoning counts as content here, so the error is raised only if nothing at all
    // was collected.
    if (out.content.empty())
      throw CompletionError(ErrorKind::Response, "Response contained no message or tool call (empty)");
    return out;
  });
}

}  // namespace lumadrift::llm::wire
