/*
 * Adapts the generic chat-completions model to compatible servers. The constructor hands it a
 * provider name, a request logger and a usage reader; after that both request methods rewrite the
 * history, open a telemetry span and delegate. Usage records pass through CompatStreamingUsage,
 * which accepts two JSON shapes, before they become the library's own usage type. The key is
 * checked in client(), ahead of any model.
 */
#include "agent-core/src/providers/openai_compat.h"

#include <fmt/format.h>

#include "agent-core/src/providers/tool_images.h"
#include "platform/llm/errors.h"
#include "platform/llm/wire/anthropic.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::openai_compat {

namespace {

// Null reads as 0. A negative number, a fraction or a string throws an Error that names the field.
uint64_t read_number(const nlohmann::json& value, std::string_view field) {
  if (value.is_null()) return 0;
  // nlohmann::json stores a number built from a C++ int as signed, so a non-negative signed value
  // has to be accepted beside the unsigned kind.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0)) {
    throw Error(fmt::format("invalid type: {}, expected u64 for field `{}`", value.type_name(), field));
  }
  return value.get<uint64_t>();
}

// Takes {"cached_tokens": 7} or the array form [7]; an empty object or array leaves 0. Null throws
// here, so callers test for it first.
CompatPromptTokensDetails read_details(const nlohmann::json& value) {
  CompatPromptTokensDetails details;
  if (value.is_object()) {
    if (value.contains("cached_tokens")) details.cached_tokens = read_number(value["cached_tokens"], "cached_tokens");
  } else if (value.is_array()) {
    if (!value.empty()) details.cached_tokens = read_number(value[0], "cached_tokens");
  } else {
    throw Error(fmt::format("invalid type: {}, expected struct CompatPromptTokensDetails", value.type_name()));
  }
  return details;
}

// provider_name() in the class returns its own copy of this text, so the two have to change
// together.
constexpr std::string_view kProviderName = "openai-compat";

// The telemetry span of one completion request. Debug level: its fields carry the whole system
// prompt, which the default log should not repeat for every request. A stream's span covers building
// and sending the request; its reply is read later by the caller, outside it.
log::Span completion_span(const std::string& model_id, const llm::CompletionRequest& request) {
  // The prompt is quoted because it may hold line breaks, which would otherwise split the log
  // entry.
  return log::Span(log::Level::Debug, "chat",
                   {{"gen_ai.operation.name", "chat"},
                    {"gen_ai.provider.name", std::string(kProviderName)},
                    {"gen_ai.request.model", model_id},
                    {"gen_ai.system_instructions", log::quote_for_log(request.preamble.value_or(""))}});
}

// Gets the request body alone, so the Authorization header is not part of what is logged.
void log_request(const nlohmann::json& body, bool streamed) {
  if (streamed) {
    LD_LOG_TRACE("OpenAI Chat Completions streaming completion request: {}", body.dump());
  } else {
    LD_LOG_TRACE("OpenAI Chat Completions completion request: {}", body.dump());
  }
}

}  // namespace

CompatStreamingUsage CompatStreamingUsage::from_json(const nlohmann::json& value) {
  CompatStreamingUsage usage;
  const char* fields[] = {"prompt_tokens", "completion_tokens", "total_tokens"};
  // Runs parallel to `fields`. The array form relies on this order too, so a reordering changes
  // what each position means.
  uint64_t* targets[] = {&usage.prompt_tokens, &usage.completion_tokens, &usage.total_tokens};
  if (value.is_object()) {
    for (int i = 0; i < 3; ++i) {
      if (value.contains(fields[i])) *targets[i] = read_number(value[fields[i]], fields[i]);
    }
    if (value.contains("prompt_tokens_details") && !value["prompt_tokens_details"].is_null()) {
      usage.prompt_tokens_details = read_details(value["prompt_tokens_details"]);
    }
  } else if (value.is_array()) {
    // A short array fills only the leading fields: [3, 4] sets prompt 3 and completion 4 and
    // leaves the total at 0.
    for (size_t i = 0; i < 3 && i < value.size(); ++i) *targets[i] = read_number(value[i], fields[i]);
    if (value.size() > 3 && !value[3].is_null()) usage.prompt_tokens_details = read_details(value[3]);
  } else {
    throw Error(fmt::format("invalid type: {}, expected struct CompatStreamingUsage", value.type_name()));
  }
  return usage;
}

// Writes the details member even when there are none, as null, which from_json reads back as
// absent.
nlohmann::json CompatStreamingUsage::to_json() const {
  nlohmann::json out{{"prompt_tokens", prompt_tokens},
                     {"completion_tokens", completion_tokens},
                     {"total_tokens", total_tokens},
                     {"prompt_tokens_details", nullptr}};
  if (prompt_tokens_details) out["prompt_tokens_details"] = {{"cached_tokens", prompt_tokens_details->cached_tokens}};
  return out;
}

llm::Usage CompatStreamingUsage::usage() const {
  llm::Usage out;
  out.input_tokens = prompt_tokens;
  out.output_tokens = completion_tokens;
  // With 10 and 5 and a total of 0 the result is 15. A reported total other than 0 is kept even if
  // it differs from the sum.
  out.total_tokens = total_tokens != 0 ? total_tokens : prompt_tokens + completion_tokens;
  out.cached_input_tokens = prompt_tokens_details ? prompt_tokens_details->cached_tokens : 0;
  return out;
}

Client client(const std::string& base_url, const std::string& api_key, http::Client http) {
  try {
    llm::wire::check_header_value("Authorization", api_key);
  } catch (const Error& e) {
    throw Error(llm::error_text(llm::ErrorKind::Provider, e.message()));
  }
  return Client{base_url, api_key, std::move(http)};
}

CompletionModel::CompletionModel(Client client, std::string model_id) : model_id_(std::move(model_id)) {
  // model_id_ is copied while the client's parts are moved, because each later request still needs
  // the id for its span.
  llm::wire::ChatCompletionsOptions options{std::move(client.http), std::move(client.base_url),
                                            std::move(client.api_key), model_id_};
  options.vendor = llm::wire::ChatVendor::Generic;
  options.include_usage = true;
  options.provider_name = std::string(kProviderName);
  options.on_request = log_request;
  // An Error thrown by from_json passes out through the generic model; in a stream it reaches the
  // reader as an item starting with "JsonError: ".
  options.usage_reader = [](const nlohmann::json& usage) { return CompatStreamingUsage::from_json(usage).usage(); };
  generic_ = std::make_shared<llm::wire::ChatCompletionsModel>(std::move(options));
}

llm::CompletionStream CompletionModel::stream(llm::CompletionRequest request,
                                              const runtime::CancellationToken& cancel) {
  // The request was taken by value, so the caller's own history keeps its images.
  move_tool_result_images(request.history);
  // Must be a named local, since a temporary would end before the request is sent, and must come
  // before the move below because it reads the preamble.
  log::Span span = completion_span(model_id_, request);
  return generic_->stream(std::move(request), cancel);
}

llm::CompletionResponse CompletionModel::completion(llm::CompletionRequest request,
                                                    const runtime::CancellationToken& cancel) {
  move_tool_result_images(request.history);
  // Here the span covers the reply as well: the response is complete before the local is
  // destroyed.
  log::Span span = completion_span(model_id_, request);
  return generic_->completion(std::move(request), cancel);
}

}  // namespace lumadrift::agent::openai_compat
