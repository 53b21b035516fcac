#pragma once
// The Chat Completions protocol (POST .../chat/completions), as OpenAI defined it and as many vendors
// speak it with small differences. One model serves them all; the vendor picks the path, the body
// rewrites, the usage request and the error forms.

#include <functional>
#include <optional>
#include <string>

#include "platform/http/client.h"
#include "platform/llm/completion_model.h"

namespace lumadrift::llm::wire {

enum class ChatVendor {
  Generic,
  Azure,
  Hyperbolic,
  Perplexity,
  Groq,
  Mira,
  DeepSeek,
  Moonshot,
  OpenRouter,
  Mistral,
  Together,
};

struct ChatCompletionsOptions {
  http::Client client;
  std::string base_url;
  std::string api_key;  // sent as a bearer token ("api-key" header for Azure); none when empty
  std::string model;
  ChatVendor vendor = ChatVendor::Generic;
  // For Azure: the API version of the deployment address.
  std::string azure_api_version = "2024-10-21";
  // Whether a streamed request asks for usage; defaults by vendor when unset.
  std::optional<bool> include_usage;
  std::string provider_name = "openai";
  // Reads a non-null usage member (a chunk whose usage names a field twice is refused before);
  // read_chat_usage, for objects only, when unset. May throw to reject the chunk.
  std::function<Usage(const Json&)> usage_reader;
  // Sees each body just before it is sent (streamed or not), e.g. to log it.
  std::function<void(const Json& body, bool streamed)> on_request;
};

class ChatCompletionsModel : public CompletionModel {
 public:
  explicit ChatCompletionsModel(ChatCompletionsOptions options);

  CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  CompletionResponse completion(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return options_.provider_name; }

  // The address both operations post to.
  std::string endpoint() const;
  // The JSON body for a request, vendor rewrites applied. Throws CompletionError(Request) when
  // nothing the protocol can carry is left.
  Json build_body(const CompletionRequest& request, bool streamed) const;

 private:
  http::Request http_request(const Json& body) const;
  ChatCompletionsOptions options_;
};

// Reads a usage object ("prompt_tokens", "completion_tokens", "total_tokens",
// "prompt_tokens_details.cached_tokens").
Usage read_chat_usage(const Json& usage);

}  // namespace lumadrift::llm::wire
