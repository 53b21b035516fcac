#pragma once
// Ready-made models for each provider the wire clients serve, so that callers name a provider
// rather than assemble protocol options. Each checks what it is given before any request: an
// address that is not an absolute http(s) URL fails with "UrlError: ...", a key that cannot travel
// in an HTTP header with "HttpError: ..." (both CompletionError).

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "platform/llm/completion_model.h"

namespace lumadrift::llm {

// The vendors with clients of their own (besides OpenAI, Anthropic, Gemini, Azure, OpenRouter and
// Ollama).
enum class Vendor { Cohere, DeepSeek, Groq, Hyperbolic, Mira, Mistral, Moonshot, Perplexity, Together, Xai };

// "cohere" -> Vendor::Cohere and so on; nullopt for other ids.
std::optional<Vendor> vendor_from_id(std::string_view provider_type);

struct ProviderSettings {
  http::Client client;
  std::string base_url;
  std::string api_key;
  std::string model;
};

ModelHandle openai_responses_model(ProviderSettings settings);
// Chat Completions at the address as given, plain protocol.
ModelHandle openai_chat_model(ProviderSettings settings);
ModelHandle anthropic_model(ProviderSettings settings);
ModelHandle gemini_model(ProviderSettings settings);
ModelHandle openrouter_model(ProviderSettings settings);
// `base_url` is the Azure endpoint, `model` the deployment; the key travels as "api-key".
ModelHandle azure_model(ProviderSettings settings, std::string api_version);
// No key is sent when `api_key` is empty.
ModelHandle ollama_model(ProviderSettings settings);
ModelHandle vendor_model(Vendor vendor, ProviderSettings settings);

}  // namespace lumadrift::llm
