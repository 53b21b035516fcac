#pragma once
// Our client for servers that speak the OpenAI chat-completions protocol at their own address: the
// plain protocol plus images moved out of tool results before every request, the provider name
// "openai-compat", and usage asked for on every streamed request.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/client.h"
#include "platform/llm/completion_model.h"
#include "platform/llm/wire/chat_completions.h"

namespace lumadrift::agent::openai_compat {

struct CompatPromptTokensDetails {
  uint64_t cached_tokens = 0;
  bool operator==(const CompatPromptTokensDetails&) const = default;
};

// The usage record of a streamed reply.
struct CompatStreamingUsage {
  uint64_t prompt_tokens = 0;
  uint64_t completion_tokens = 0;
  uint64_t total_tokens = 0;
  std::optional<CompatPromptTokensDetails> prompt_tokens_details;
  bool operator==(const CompatStreamingUsage&) const = default;

  // Object form (missing numbers read as 0, unknown members skipped) or array form (values in
  // field order). Throws Error naming "struct CompatStreamingUsage" for another JSON type.
  static CompatStreamingUsage from_json(const nlohmann::json& value);
  nlohmann::json to_json() const;
  // Total falls back to prompt + completion when the record says 0.
  llm::Usage usage() const;
};

struct Client {
  std::string base_url;
  std::string api_key;
  http::Client http;
};

// Throws Error "ProviderError: ..." when the key cannot travel in the "Authorization" header.
Client client(const std::string& base_url, const std::string& api_key, http::Client http);

class CompletionModel : public llm::CompletionModel {
 public:
  CompletionModel(Client client, std::string model_id);

  llm::CompletionStream stream(llm::CompletionRequest request, const runtime::CancellationToken& cancel) override;
  llm::CompletionResponse completion(llm::CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return "openai-compat"; }

  // The plain chat-completions model for the same id and client.
  std::shared_ptr<llm::wire::ChatCompletionsModel> generic() const { return generic_; }

 private:
  std::string model_id_;
  std::shared_ptr<llm::wire::ChatCompletionsModel> generic_;
};

}  // namespace lumadrift::agent::openai_compat
