/*
 * Turns a completion request into a Chat Completions body, posts it and reads the answer back,
 * streamed or whole. What differs between vendors sits in vendor_row as data and function
 * pointers, which build_body, endpoint and http_request look up as they run. build_body works in a
 * fixed order: own fields, the caller's parameters, removal of tool traffic, the vendor's rewrite,
 * then the stream fields; the later steps rely on seeing the merged result. A streamed answer
 * passes through a ChatMapper, which holds fragments until the stream ends, while a whole answer
 * goes through read_response.
 */
#include "platform/llm/wire/chat_completions.h"

#include <map>

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/llm/wire/http_stream.h"
#include "platform/llm/wire/stream_mappers.h"

namespace lumadrift::llm::wire {

namespace {

constexpr const char* kToolImagesRefused =
    "OpenAI Chat Completions does not support images in tool results. Tool results must be text.";

// Text and Image are tried first, so what remains must be a Document; std::get throws
// std::bad_variant_access for any other alternative.
Json user_part(const UserContent& item) {
  if (auto* text = std::get_if<Text>(&item)) return {{"type", "text"}, {"text", text->text}};
  if (auto* image = std::get_if<Image>(&item)) {
    Json url{{"url", image_url(*image)}};
    if (image->detail) url["detail"] = *image->detail;
    return {{"type", "image_url"}, {"image_url", url}};
  }
  const auto& doc = std::get<Document>(item);
  if (doc.kind == SourceKind::Base64) {
    // A Base64 document with no media type is labelled as PDF, because the data URL has to name
    // some type.
    std::string mime = document_mime_type(doc.media_type.value_or(DocumentMediaType::Pdf));
    return {{"type", "file"},
            {"file", {{"filename", "document"}, {"file_data", fmt::format("data:{};base64,{}", mime, doc.data)}}}};
  }
  return {{"type", "text"}, {"text", doc.data}};
}

// The messages of the body, in order.
Json convert_messages(const CompletionRequest& request, const char* tool_images_refusal) {
  // One user message can become several wire messages. A tool result is pushed at once as its own
  // "tool" message, while the other parts gather in one user message pushed after the loop. Text
  // A, result R, text B thus becomes tool R followed by user [A, B], which puts results right
  // behind the assistant message that made the calls.
  Json messages = Json::array();
  if (request.preamble) messages.push_back({{"role", "system"}, {"content", *request.preamble}});
  for (const auto& message : request.history) {
    if (auto* user = std::get_if<UserMessage>(&message)) {
      Json parts = Json::array();
      for (const auto& item : user->content) {
        if (auto* result = std::get_if<ToolResult>(&item)) {
          std::string text;
          // A flag rather than a test for empty text, so that an empty first piece still gets its
          // separator: "" and "b" give "\nb".
          bool first = true;
          for (const auto& c : result->content) {
            if (std::holds_alternative<Image>(c)) {
              throw CompletionError(ErrorKind::Request, tool_images_refusal);
            }
            if (!first) text += "\n";
            text += std::get<Text>(c).text;
            first = false;
          }
          messages.push_back({{"role", "tool"}, {"tool_call_id", result->wire_id()}, {"content", text}});
          continue;
        }
        // Empty texts are dropped here, and a user message made of nothing else then adds no
        // message, since parts stays empty.
        if (auto* text = std::get_if<Text>(&item); text && text->text.empty()) continue;
        parts.push_back(user_part(item));
      }
      if (!parts.empty()) messages.push_back({{"role", "user"}, {"content", parts}});
      continue;
    }
    FlatAssistant flat = flatten_assistant(std::get<AssistantMessage>(message), function_call);
    // Reasoning alone does not keep an assistant turn: without text or calls the whole turn is
    // left out, its reasoning included.
    if (flat.text.empty() && flat.calls.empty()) continue;
    Json out{{"role", "assistant"}};
    if (!flat.text.empty()) out["content"] = flat.text;
    if (!flat.calls.empty()) out["tool_calls"] = flat.calls;
    if (!flat.reasoning.empty()) out["reasoning_content"] = flat.reasoning;
    messages.push_back(std::move(out));
  }
  return messages;
}

// The guard for join_texts. A plain string gives false, so content that is already flat stays as
// it is; one image or file part is enough to keep the array. An empty array gives true and is then
// joined into "".
bool all_text_parts(const Json& content) {
  if (!content.is_array()) return false;
  for (const auto& part : content) {
    if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) return false;
  }
  return true;
}

// Needs every part to hold a string "text", which callers check with all_text_parts first: looking
// up a missing key in a const value has no defined result.
std::string join_texts(const Json& content, const std::string& separator) {
  std::string out;
  bool first = true;
  for (const auto& part : content) {
    if (!first) out += separator;
    out += part["text"].get<std::string>();
    first = false;
  }
  return out;
}

// Missing, null, "" and [] all count as empty. An array holding one empty text part does not, as
// the parts are not looked into.
bool empty_content(const Json& message) {
  if (!message.contains("content") || message["content"].is_null()) return true;
  const Json& c = message["content"];
  return (c.is_string() && c.get<std::string>().empty()) || (c.is_array() && c.empty());
}

// Removes what vendors without tool support cannot take: tool messages, tool calls, reasoning,
// and assistant messages left empty by that.
void strip_tool_traffic(Json& messages) {
  // An assistant turn with text and calls keeps its text; a turn with calls alone goes, and so
  // does the tool message that answers it. Kept messages are moved out of the old array, which is
  // then replaced as a whole.
  Json kept = Json::array();
  for (auto& m : messages) {
    if (m.value("role", "") == "tool") continue;
    if (m.value("role", "") == "assistant") {
      m.erase("tool_calls");
      m.erase("reasoning_content");
      if (empty_content(m)) continue;
    }
    kept.push_back(std::move(m));
  }
  messages = std::move(kept);
}

// ---- each vendor's differences ------------------------------------------------------------------
// A vendor's body rewrite runs after the additional parameters are merged and, for vendors without
// tool support, after the tool traffic is removed.

// Perplexity: text parts joined into one text, and neighbouring messages of the same role merged.
void rewrite_perplexity(Json& body) {
  // Removing tool traffic beforehand can bring two user messages next to each other, which are
  // merged here. User "a", user "b", assistant "c" becomes user "a\nb", assistant "c". System
  // messages are never merged.
  Json& messages = body["messages"];
  Json merged = Json::array();
  for (auto& m : messages) {
    // Joining has to come before the merge test, which accepts string content alone. A message
    // that still has an array, for example with an image, is merged neither into the one before it
    // nor with the one after.
    if (m.contains("content") && all_text_parts(m["content"])) m["content"] = join_texts(m["content"], "\n");
    std::string role = m.value("role", "");
    if (!merged.empty() && (role == "user" || role == "assistant") && merged.back().value("role", "") == role &&
        merged.back().contains("content") && merged.back()["content"].is_string() && m.contains("content") &&
        m["content"].is_string()) {
      merged.back()["content"] = merged.back()["content"].get<std::string>() + "\n" + m["content"].get<std::string>();
      continue;
    }
    merged.push_back(std::move(m));
  }
  messages = std::move(merged);
}

// Mira: no names, content as one text (text and refusal parts), no assistant message left empty.
void rewrite_mira(Json& body) {
  Json& messages = body["messages"];
  Json kept = Json::array();
  for (auto& m : messages) {
    m.erase("name");
    if (m.contains("content") && m["content"].is_array()) {
      std::string text;
      bool first = true;
      for (const auto& part : m["content"]) {
        std::string type = part.value("type", "");
        // Parts of any other type, such as images and files, are skipped. A user message made of
        // those alone stays in the list with "" as its content; an assistant message in that state
        // is dropped below.
        const char* key = type == "text" ? "text" : type == "refusal" ? "refusal" : nullptr;
        if (!key || !part.contains(key) || !part[key].is_string()) continue;
        if (!first) text += "\n";
        text += part[key].get<std::string>();
        first = false;
      }
      m["content"] = text;
    }
    if (m.value("role", "") == "assistant" && empty_content(m)) continue;
    kept.push_back(std::move(m));
  }
  messages = std::move(kept);
}

// DeepSeek: text parts joined (assistant texts without a separator); assistants always have content.
void rewrite_deepseek(Json& body) {
  for (auto& m : body["messages"]) {
    if (m.contains("content") && all_text_parts(m["content"])) {
      m["content"] = join_texts(m["content"], m.value("role", "") == "assistant" ? "" : "\n");
    }
    // convert_messages sets no content on an assistant turn that has calls but no text; such a
    // turn gets an empty string here.
    if (m.value("role", "") == "assistant" && !m.contains("content")) m["content"] = "";
  }
}

// Groq: extra tools given in the additional parameters go into "compound_custom", not "tools".
void take_groq_tools(Json& body, std::optional<Json>& params) {
  // Has to run before the merge, while the caller's tools can still be told from the request's
  // own. With request tool r and extra tool t, the body ends up with r in "tools" and t in
  // "compound_custom.enabled_tools". The params are build_body's copy, so the erase below leaves
  // the request untouched.
  if (!params || !params->is_object() || !params->contains("tools")) return;
  const Json& extra = (*params)["tools"];
  if (!extra.is_array()) {
    throw CompletionError(ErrorKind::Request,
                          fmt::format("Invalid Groq `additional_params.tools` payload: {}", extra.dump()));
  }
  if (!extra.empty()) {
    // Indexing creates the missing objects on the way and yields null at the end, which the next
    // line turns into an array.
    Json& enabled = body["compound_custom"]["enabled_tools"];
    if (!enabled.is_array()) enabled = Json::array();
    for (const auto& t : extra) enabled.push_back(t);
  }
  // Ends the life of what extra refers to, so it must stay after the last use of extra.
  params->erase("tools");
}

void rewrite_groq(Json& body) {
  if (body.contains("tools") && !body["tools"].is_array()) {
    throw CompletionError(ErrorKind::Request,
                          fmt::format("Invalid Groq `additional_params.tools` payload: {}", body["tools"].dump()));
  }
}

// Moonshot: no forced tool; "required" becomes "auto" plus a request to pick one.
void rewrite_moonshot(Json& body) {
  // build_body never sets "tool_choice" itself; it can come in through the additional parameters
  // alone, which is why this must run after the merge.
  if (!body.contains("tool_choice")) return;
  const Json& choice = body["tool_choice"];
  // An object is the form that names one tool. The plain strings other than "required" pass
  // through unchanged.
  if (choice.is_object())
    throw CompletionError(ErrorKind::Request, "Moonshot does not support forcing a specific tool");
  if (choice == "required") {
    // This also changes what choice refers to, so the comparison with "required" has to be
    // finished by now. The added request goes to the end of the conversation.
    body["tool_choice"] = "auto";
    body["messages"].push_back({{"role", "user"}, {"content", "Please select a tool to handle the current issue."}});
  }
}

// OpenRouter: an assistant's reasoning travels as "reasoning".
void rewrite_openrouter(Json& body) {
  for (auto& m : body["messages"]) {
    if (m.value("role", "") == "assistant" && m.contains("reasoning_content")) {
      // Copied before the erase, which destroys the source. A "reasoning" already on the message
      // is overwritten.
      m["reasoning"] = m["reasoning_content"];
      m.erase("reasoning_content");
    }
  }
}

// Mistral: "required" is "any"; a forced tool with JSON output is "auto"; assistants carry content
// and "prefix" and no reasoning.
void rewrite_mistral(Json& body) {
  if (body.contains("tool_choice")) {
    Json& choice = body["tool_choice"];
    // An empty "tools" array counts as having no tools, so a forced choice is then left alone.
    bool has_tools = body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
    // The object test must come first, since value() throws on anything else. Searching for "json"
    // accepts both "json_object" and "json_schema".
    bool json_format = body.contains("response_format") && body["response_format"].is_object() &&
                       body["response_format"].value("type", "").find("json") != std::string::npos;
    if (choice == "required") {
      choice = "any";
    } else if (choice.is_object() && has_tools && json_format) {
      choice = "auto";
    }
  }
  for (auto& m : body["messages"]) {
    if (m.value("role", "") != "assistant") continue;
    if (!m.contains("content") || m["content"].is_null()) m["content"] = "";
    // A "prefix" that is already there is kept, so a caller who supplies messages with it set to
    // true keeps that value.
    if (!m.contains("prefix")) m["prefix"] = false;
    m.erase("reasoning_content");
  }
}

// Azure: the deployment's address, with the API version as a query.
std::string azure_endpoint(const ChatCompletionsOptions& options) {
  // Slashes are trimmed so that the joined address has single ones: base "b//" and model "/m" give
  // "b/openai/deployments/m/chat/completions". All trailing slashes go from the base, but just one
  // leading slash from the model.
  std::string base = options.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string deployment = options.model;
  if (!deployment.empty() && deployment.front() == '/') deployment.erase(0, 1);
  return fmt::format("{}/openai/deployments/{}/chat/completions?api-version={}", base, deployment,
                     options.azure_api_version);
}

enum class KeyHeader { Bearer, ApiKey };  // "Authorization: Bearer k" or "api-key: k"

// Everything that sets one vendor apart from the plain protocol. A new vendor is one row below.
struct VendorRow {
  const char* path = "/chat/completions";        // appended to the base address
  bool sends_tools = true;                       // false: tools, tool choice and tool traffic are left out
  bool asks_usage = false;                       // whether a streamed request asks for usage by default
  std::optional<std::string> request_id_header;  // named in one-shot error texts
  const char* tool_images_refusal = kToolImagesRefused;
  bool takes_additional_params = true;
  KeyHeader key_header = KeyHeader::Bearer;
  std::string (*endpoint)(const ChatCompletionsOptions&) = nullptr;        // in place of base + path
  void (*take_params)(Json& body, std::optional<Json>& params) = nullptr;  // before the merge
  // The last step that may change messages before build_body checks that a conversation is left;
  // null means no rewrite.
  void (*rewrite)(Json& body) = nullptr;
};

// Each row names just what departs from the defaults in VendorRow. Designated initializers must
// follow the order in which the fields are declared, so moving a field there means reordering the
// rows here. The switch has no default label, which lets a compiler warn about a vendor without a
// row; the return after it serves values outside the enum.
VendorRow vendor_row(ChatVendor vendor) {
  switch (vendor) {
    case ChatVendor::Generic: return {};
    case ChatVendor::Azure:
      return {.path = "", .asks_usage = true, .key_header = KeyHeader::ApiKey, .endpoint = azure_endpoint};
    case ChatVendor::Hyperbolic: return {.path = "/v1/chat/completions", .sends_tools = false, .asks_usage = true};
    case ChatVendor::Perplexity: return {.sends_tools = false, .rewrite = rewrite_perplexity};
    case ChatVendor::Groq:
      return {.asks_usage = true,
              .request_id_header = "x-request-id",
              .take_params = take_groq_tools,
              .rewrite = rewrite_groq};
    case ChatVendor::Mira:
      return {.path = "/v1/chat/completions",
              .sends_tools = false,
              .takes_additional_params = false,
              .rewrite = rewrite_mira};
    case ChatVendor::DeepSeek: return {.asks_usage = true, .rewrite = rewrite_deepseek};
    case ChatVendor::Moonshot: return {.asks_usage = true, .rewrite = rewrite_moonshot};
    case ChatVendor::OpenRouter:
      return {.tool_images_refusal = "OpenRouter does not support images in tool results",
              .rewrite = rewrite_openrouter};
    case ChatVendor::Mistral:
      return {.path = "/v1/chat/completions",
              .request_id_header = "mistral-correlation-id",
              .rewrite = rewrite_mistral};
    case ChatVendor::Together: return {.path = "/v1/chat/completions", .asks_usage = true};
  }
  return {};
}

// Streamed chunks -> items.
class ChatMapper : public EventMapper {
 public:
  // The state gathered here is never reset, so a mapper serves a single stream. An empty
  // usage_reader selects read_chat_usage and its lenient rules.
  ChatMapper(ChatVendor vendor, std::function<Usage(const Json&)> usage_reader)
      : vendor_(vendor), usage_reader_(std::move(usage_reader)) {}

  // Returns false for "[DONE]" alone. A chunk that is not an object, carries "error" or has
  // unreadable usage adds an ErrorItem and returns true; its choices are not read and last_chunk_
  // keeps the chunk before it.
  bool on_event(std::string_view, const std::string& data, std::vector<StreamItem>& out) override {
    if (data == "[DONE]") return false;
    auto parsed = parse_event(data, out);
    if (!parsed) return true;
    Json chunk = std::move(*parsed);
    if (!chunk.is_object()) {
      out.emplace_back(ErrorItem::of(ErrorKind::Json, "chunk is not an object"));
      return true;
    }
    if (chunk.contains("error")) {
      out.emplace_back(ErrorItem::of(ErrorKind::ProviderResponse, data));
      return true;
    }
    // The first chunk settles the id and later ones do not change it, so that all reasoning deltas
    // and the closing ReasoningItem share one id. If that chunk's id is an empty string, the next
    // chunk is asked again.
    if (reasoning_id_.empty()) {
      reasoning_id_ =
          chunk.contains("id") && chunk["id"].is_string() ? chunk["id"].get<std::string>() : make_tool_call_id();
    }
    // A caller's reader is strict: it takes every non-null usage value (it knows the record's other
    // forms and refuses wrong types) and a record naming a field twice is unreadable. The parsed
    // tree keeps only one of two equal keys, so the text is asked. The default reader is lenient.
    if (chunk.contains("usage") && (usage_reader_ ? !chunk["usage"].is_null() : chunk["usage"].is_object())) {
      try {
        if (auto repeated = usage_reader_ ? repeated_key_within(data, "usage") : std::nullopt) {
          throw Error(fmt::format("duplicate field `{}`", *repeated));
        }
        // A later usage record replaces the earlier one and is not added to it. If the reader
        // throws, the assignment does not happen and the former value stays.
        usage_ = usage_reader_ ? usage_reader_(chunk["usage"]) : read_chat_usage(chunk["usage"]);
      } catch (const std::exception& e) {
        out.emplace_back(ErrorItem::of(ErrorKind::Json, e.what()));
        return true;
      }
    }
    if (chunk.contains("choices") && chunk["choices"].is_array()) read_choices(chunk["choices"], out);
    // Kept as the raw final response; moved, since copying a parsed tree costs as much as parsing.
    last_chunk_ = std::move(chunk);
    return true;
  }

  void read_choices(const Json& choices, std::vector<StreamItem>& out) {
    for (const auto& choice : choices) {
      // Read before the delta is checked, so a closing choice without a delta still sets the
      // reason. When several are sent, the last one stands.
      if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
        finish_reason_ = normalise_finish_reason(choice["finish_reason"].get<std::string>());
      }
      if (!choice.contains("delta") || !choice["delta"].is_object()) continue;
      const Json& delta = choice["delta"];
      // Two names for the same text. The break keeps a delta that carries both from emitting its
      // reasoning twice; an empty string under the first name lets the second be tried.
      for (const char* key : {"reasoning_content", "reasoning"}) {
        if (delta.contains(key) && delta[key].is_string() && !delta[key].get<std::string>().empty()) {
          out.emplace_back(ReasoningDelta{reasoning_id_, delta[key].get<std::string>()});
          break;
        }
      }
      if (delta.contains("reasoning_details") && delta["reasoning_details"].is_array()) {
        // Details add nothing to out at this point. They build up in details_ and leave as one
        // ReasoningItem when the stream ends.
        for (const auto& d : delta["reasoning_details"]) read_reasoning_detail(d);
      }
      if (delta.contains("content") && delta["content"].is_string()) {
        std::string text = delta["content"].get<std::string>();
        if (!text.empty()) out.emplace_back(TextDelta{std::move(text)});
      }
      if (delta.contains("tool_calls") && delta["tool_calls"].is_array()) {
        for (const auto& call : delta["tool_calls"]) read_tool_call_delta(call, out);
      }
      if (delta.contains("images") && delta["images"].is_array()) {
        for (const auto& image : delta["images"]) {
          if (image.contains("image_url") && image["image_url"].contains("url")) {
            out.emplace_back(ImageItem{image_from_url(image["image_url"]["url"].get<std::string>())});
          }
        }
      }
    }
  }

  void on_end(bool, std::vector<StreamItem>& out) override {
    // Only "reasoning_details" lead to a ReasoningItem; reasoning sent as plain text has already
    // gone out as deltas and is not repeated here.
    if (!details_.content.empty()) {
      details_.id = reasoning_id_;
      out.emplace_back(ReasoningItem{details_});
    }
    // The map is ordered by index, so calls come out in index order however their fragments were
    // interleaved. Arguments are parsed here and not earlier because a fragment such as {"a": is
    // not yet valid JSON. A call that never received an id gets a made one.
    for (auto& [index, call] : calls_) {
      ToolCall done{call.id.empty() ? make_tool_call_id() : call.id, std::nullopt, call.name,
                    arguments_from_text(call.arguments), std::nullopt};
      out.emplace_back(ToolCallItem{std::move(done)});
    }
    CompletionResponse response;
    response.usage = usage_;
    // A reason sent by the vendor wins. Without one, a stream that held any call ends with
    // "tool_calls" and any other with "stop".
    response.finish_reason = finish_reason_.empty() ? (calls_.empty() ? "stop" : "tool_calls") : finish_reason_;
    response.raw = last_chunk_;
    out.emplace_back(FinalItem{std::move(response)});
  }

 private:
  // One call while its fragments arrive: name and arguments grow by appending, whereas a new id
  // replaces the old.
  struct PartialCall {
    std::string id;
    std::string name;
    std::string arguments;
  };

  void read_tool_call_delta(const Json& call, std::vector<StreamItem>& out) {
    // Without an index the number of calls so far is used, so two complete calls that both lack
    // one get 0 and 1. The size has to be read before calls_[index] below, which inserts the
    // entry.
    int index = call.contains("index") && call["index"].is_number_integer() ? call["index"].get<int>()
                                                                            : static_cast<int>(calls_.size());
    PartialCall& partial = calls_[index];
    // An empty id is ignored so that a later fragment carrying "" cannot wipe out the id an
    // earlier one gave.
    if (call.contains("id") && call["id"].is_string() && !call["id"].get<std::string>().empty()) {
      partial.id = call["id"].get<std::string>();
    }
    std::string name_piece;
    std::string args_piece;
    if (call.contains("function") && call["function"].is_object()) {
      const Json& f = call["function"];
      if (f.contains("name") && f["name"].is_string()) {
        name_piece = f["name"].get<std::string>();
        partial.name += name_piece;
      }
      if (f.contains("arguments") && f["arguments"].is_string()) {
        args_piece = f["arguments"].get<std::string>();
        partial.arguments += args_piece;
      }
    }
    // Carries just this fragment's pieces, not the text gathered so far, together with the id
    // known by now. A reader who joins the pieces gets the same name and arguments as the finished
    // call.
    out.emplace_back(ToolCallDelta{partial.id, name_piece, args_piece});
  }

  // Rebuilds whole parts from fragments. Text is appended to the last part as long as that is text
  // without a signature; a signature closes it. So "a", then "b" signed s, then "c" gives two
  // parts: "ab" with s, and "c". A summary or encrypted part in between also makes the next text
  // start afresh.
  void read_reasoning_detail(const Json& d) {
    if (!d.is_object()) return;
    std::string type = d.value("type", "");
    if (type == "reasoning.text") {
      std::optional<std::string> signature;
      if (d.contains("signature") && d["signature"].is_string()) signature = d["signature"].get<std::string>();
      // A fragment may bring a signature without text; the text is then "" and the signature still
      // lands on the open part.
      std::string text = d.contains("text") && d["text"].is_string() ? d["text"].get<std::string>() : "";
      if (!details_.content.empty() && details_.content.back().kind == ReasoningPart::Kind::Text &&
          !details_.content.back().signature) {
        details_.content.back().text += text;
        if (signature) details_.content.back().signature = signature;
      } else {
        details_.content.push_back({ReasoningPart::Kind::Text, text, signature});
      }
    } else if (type == "reasoning.summary" && d.contains("summary") && d["summary"].is_string()) {
      details_.content.push_back({ReasoningPart::Kind::Summary, d["summary"].get<std::string>(), std::nullopt});
    } else if (type == "reasoning.encrypted" && d.contains("data") && d["data"].is_string()) {
      details_.content.push_back({ReasoningPart::Kind::Encrypted, d["data"].get<std::string>(), std::nullopt});
    }
  }

  ChatVendor vendor_;
  std::function<Usage(const Json&)> usage_reader_;
  std::string reasoning_id_;
  std::map<int, PartialCall> calls_;
  Reasoning details_;
  Usage usage_;
  std::string finish_reason_;
  Json last_chunk_;
};

CompletionResponse read_response(const Json& body, const std::function<Usage(const Json&)>& usage_reader) {
  // Looks at the first choice alone. contains() is false for anything but an object, so a reply
  // that is an array or a string also ends in this error.
  if (!body.contains("choices") || !body["choices"].is_array()) {
    throw CompletionError(ErrorKind::Response, "Response contained no choices");
  }
  if (body["choices"].empty()) throw CompletionError(ErrorKind::Response, "Response contained no choices");
  const Json& choice = body["choices"][0];
  if (!choice.contains("message") || !choice["message"].is_object()) {
    throw CompletionError(ErrorKind::Response, "Response did not contain a valid message or tool call");
  }
  const Json& message = choice["message"];
  CompletionResponse response;
  Reasoning reasoning;
  for (const char* key : {"reasoning_content", "reasoning"}) {
    if (message.contains(key) && message[key].is_string() && !message[key].get<std::string>().empty()) {
      reasoning.content.push_back({ReasoningPart::Kind::Text, message[key].get<std::string>(), std::nullopt});
      break;
    }
  }
  if (message.contains("reasoning_details") && message["reasoning_details"].is_array()) {
    // Gathered apart and swapped in only when at least one detail was read, so the result holds
    // either the plain reasoning or the details, never both. Unlike in a stream, each detail stays
    // a part of its own.
    Reasoning details;
    for (const auto& d : message["reasoning_details"]) {
      std::string type = d.value("type", "");
      if (type == "reasoning.text" && d.contains("text")) {
        std::optional<std::string> signature;
        if (d.contains("signature") && d["signature"].is_string()) signature = d["signature"].get<std::string>();
        details.content.push_back({ReasoningPart::Kind::Text, d["text"].get<std::string>(), signature});
      } else if (type == "reasoning.summary" && d.contains("summary")) {
        details.content.push_back({ReasoningPart::Kind::Summary, d["summary"].get<std::string>(), std::nullopt});
      } else if (type == "reasoning.encrypted" && d.contains("data")) {
        details.content.push_back({ReasoningPart::Kind::Encrypted, d["data"].get<std::string>(), std::nullopt});
      }
    }
    if (!details.content.empty()) reasoning = std::move(details);
  }
  if (!reasoning.content.empty()) response.content.emplace_back(std::move(reasoning));
  if (message.contains("content") && message["content"].is_string() && !message["content"].get<std::string>().empty()) {
    response.content.emplace_back(Text{message["content"].get<std::string>()});
  }
  if (message.contains("tool_calls") && message["tool_calls"].is_array()) {
    for (const auto& call : message["tool_calls"]) {
      // value() returns a copy, whose life the const reference extends to the end of the loop
      // body. A call without "function" gives an empty object, hence an empty name and empty
      // argument text.
      const Json& f = call.value("function", Json::object());
      response.content.emplace_back(ToolCall{call.value("id", make_tool_call_id()), std::nullopt, f.value("name", ""),
                                             arguments_from_text(f.value("arguments", "")), std::nullopt});
    }
  }
  if (message.contains("images") && message["images"].is_array()) {
    for (const auto& image : message["images"]) {
      if (image.contains("image_url") && image["image_url"].contains("url")) {
        response.content.emplace_back(image_from_url(image["image_url"]["url"].get<std::string>()));
      }
    }
  }
  // Reached, for example, by a message whose content is "" and that has no calls, images or
  // reasoning. A caller thus never gets a response without content.
  if (response.content.empty()) {
    throw CompletionError(ErrorKind::Response, "Response contained no message or tool call (empty)");
  }
  if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
    response.finish_reason = normalise_finish_reason(choice["finish_reason"].get<std::string>());
  }
  if (body.contains("usage") && body["usage"].is_object()) {
    response.usage = usage_reader ? usage_reader(body["usage"]) : read_chat_usage(body["usage"]);
  }
  response.raw = body;
  return response;
}

}  // namespace

// Hands the mapper out through its base class, as ChatMapper itself is visible in this file alone.
std::unique_ptr<EventMapper> chat_stream_mapper(ChatVendor vendor, std::function<Usage(const Json&)> usage_reader) {
  return std::make_unique<ChatMapper>(vendor, std::move(usage_reader));
}

Usage read_chat_usage(const Json& usage) {
  Usage out;
  // A missing, negative, fractional or textual count reads as 0 instead of throwing. Parsed
  // non-negative integers are stored as unsigned and pass; a value built in code from a signed int
  // does not, and reads as 0.
  auto number = [&](const char* key) -> uint64_t {
    return usage.contains(key) && usage[key].is_number_unsigned() ? usage[key].get<uint64_t>() : 0;
  };
  out.input_tokens = number("prompt_tokens");
  out.output_tokens = number("completion_tokens");
  out.total_tokens = number("total_tokens");
  // A total that is missing or 0 is worked out: 12 prompt and 30 completion tokens give 42. The
  // cached count below is stored beside input_tokens and not taken off it.
  if (out.total_tokens == 0) out.total_tokens = out.input_tokens + out.output_tokens;
  if (usage.contains("prompt_tokens_details") && usage["prompt_tokens_details"].is_object()) {
    const Json& d = usage["prompt_tokens_details"];
    if (d.contains("cached_tokens") && d["cached_tokens"].is_number_unsigned()) {
      out.cached_input_tokens = d["cached_tokens"].get<uint64_t>();
    }
  }
  return out;
}

ChatCompletionsModel::ChatCompletionsModel(ChatCompletionsOptions options) : options_(std::move(options)) {}

std::string ChatCompletionsModel::endpoint() const {
  const VendorRow row = vendor_row(options_.vendor);
  return row.endpoint ? row.endpoint(options_) : join_url(options_.base_url, row.path);
}

Json ChatCompletionsModel::build_body(const CompletionRequest& request, bool streamed) const {
  const VendorRow row = vendor_row(options_.vendor);
  Json body{{"model", options_.model}, {"messages", convert_messages(request, row.tool_images_refusal)}};
  if (row.sends_tools && !request.tools.empty()) body["tools"] = function_tools(request.tools);
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  // A copy, because take_params may remove members from it and the request is const.
  std::optional<Json> params = request.additional_params;
  if (row.take_params) row.take_params(body, params);
  if (row.takes_additional_params) merge_additional_params(body, params);
  // The erases are needed although no tools were added above: the merged parameters can bring in
  // "tools" and "tool_choice" as well. It comes before the rewrite, so Perplexity's merging sees
  // the neighbours that remain.
  if (!row.sends_tools) {
    body.erase("tools");
    body.erase("tool_choice");
    strip_tool_traffic(body["messages"]);
  }
  if (row.rewrite) row.rewrite(body);
  // Checked after stripping and rewriting, since those can remove the last message. A preamble
  // plus a lone tool result, sent to a vendor without tools, leaves just the system message and is
  // refused here.
  bool has_conversation = false;
  for (const auto& m : body["messages"]) has_conversation = has_conversation || m.value("role", "") != "system";
  if (!has_conversation) {
    throw CompletionError(ErrorKind::Request,
                          "OpenAI Chat Completions request has no provider-compatible messages after conversion");
  }
  if (streamed) {
    // The model's own setting goes before the vendor's default, in both directions.
    bool asks_usage = options_.include_usage.value_or(row.asks_usage);
    if (asks_usage) {
      // Stream options that came with the additional parameters are completed, not replaced: an
      // explicit "include_usage" of false stays false.
      if (!body.contains("stream_options")) {
        body["stream_options"] = {{"include_usage", true}};
      } else if (body["stream_options"].is_object() && !body["stream_options"].contains("include_usage")) {
        body["stream_options"]["include_usage"] = true;
      }
    }
    // Set last, so a "stream" member among the additional parameters cannot turn a streamed
    // request into a plain one.
    body["stream"] = true;
  }
  return body;
}

http::Request ChatCompletionsModel::http_request(const Json& body) const {
  http::Request request = json_post(endpoint(), body);
  if (!options_.api_key.empty()) {
    if (vendor_row(options_.vendor).key_header == KeyHeader::ApiKey) {
      request.headers.emplace_back("api-key", options_.api_key);
    } else {
      request.headers.emplace_back("Authorization", "Bearer " + options_.api_key);
    }
  }
  return request;
}

CompletionStream ChatCompletionsModel::stream(CompletionRequest request, const runtime::CancellationToken& cancel) {
  // Both lambdas refer to the request parameter or to this model, so they may be called only while
  // this function runs.
  return http_event_stream_of([&] { return build_body(request, true); },
                              [&](const Json& body) {
                                // Runs before the headers are made. The key travels in a header
                                // and not in the body, so the callback does not see it.
                                if (options_.on_request) options_.on_request(body, true);
                                return http_request(body);
                              },
                              options_.client, Framing::ServerSentEvents,
                              chat_stream_mapper(options_.vendor, options_.usage_reader), cancel);
}

CompletionResponse ChatCompletionsModel::completion(CompletionRequest request,
                                                    const runtime::CancellationToken& cancel) {
  // Every member read below may have the wrong type in a malformed answer.
  return reading_reply([&]() -> CompletionResponse {
    Json body = build_body(request, false);
    if (options_.on_request) options_.on_request(body, false);
    const auto request_id_header = vendor_row(options_.vendor).request_id_header;
    http::Response response = send_expecting_success(options_.client, http_request(body), cancel, request_id_header);
    Json parsed = parse_body(response.body);
    // A reply accepted by send_expecting_success can still be an error object. One that has
    // "choices" as well is read as an answer, and its "error" stays visible in the raw response.
    if (parsed.is_object() && parsed.contains("error") && !parsed.contains("choices")) {
      throw_provider_error_body(response, request_id_header);
    }
    return read_response(parsed, options_.usage_reader);
  });
}

}  // namespace lumadrift::llm::wire
