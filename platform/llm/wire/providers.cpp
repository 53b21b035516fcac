/*
 * Turns one common settings struct into a ready model handle for a chosen provider. Each factory
 * validates the base URL and key first, then moves the settings into the options of the matching
 * wire client, so bad settings fail here and not at the first request. Providers that speak the
 * chat completions protocol share one helper and differ by vendor tag and reported name, while the
 * others build their own client type. A textual vendor id is resolved to an enum value first, and
 * that value then selects the factory branch.
 */
#include "platform/llm/wire/providers.h"

#include <fmt/format.h>

#include "platform/llm/errors.h"
#include "platform/llm/wire/anthropic.h"
#include "platform/llm/wire/chat_completions.h"
#include "platform/llm/wire/cohere.h"
#include "platform/llm/wire/gemini.h"
#include "platform/llm/wire/ollama.h"
#include "platform/llm/wire/responses.h"

namespace lumadrift::llm {

namespace {

void check(const ProviderSettings& settings) {
  const std::string& url = settings.base_url;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  // The fallback of 0 is never used to index, because `host` tests `scheme` first.
  size_t host_start = url.find("://") == std::string::npos ? 0 : url.find("://") + 3;
  bool host = scheme && host_start < url.size() && url[host_start] != '/';
  bool clean = url.find_first_of(" \t\r\n") == std::string::npos;
  if (!scheme || !host || !clean) {
    throw CompletionError(ErrorKind::Url, fmt::format("invalid base URL: \"{}\"", url));
  }
  // Runs after the URL check, so with both wrong the URL is the one reported.
  wire::check_header_value("Authorization", settings.api_key);
}

// check has to come first: the moves below take the URL and key out of `s`.
ModelHandle chat(ProviderSettings s, wire::ChatVendor vendor, std::string name) {
  check(s);
  wire::ChatCompletionsOptions options{std::move(s.client), std::move(s.base_url), std::move(s.api_key),
                                       std::move(s.model)};
  options.vendor = vendor;
  options.provider_name = std::move(name);
  return std::make_shared<wire::ChatCompletionsModel>(std::move(options));
}

}  // namespace

// Matches exactly, case included. Providers with a factory of their own, such as "openai" or
// "ollama", are not vendor ids and give nullopt.
std::optional<Vendor> vendor_from_id(std::string_view id) {
  if (id == "cohere") return Vendor::Cohere;
  if (id == "deepseek") return Vendor::DeepSeek;
  if (id == "groq") return Vendor::Groq;
  if (id == "hyperbolic") return Vendor::Hyperbolic;
  if (id == "mira") return Vendor::Mira;
  if (id == "mistral") return Vendor::Mistral;
  if (id == "moonshot") return Vendor::Moonshot;
  if (id == "perplexity") return Vendor::Perplexity;
  if (id == "together") return Vendor::Together;
  if (id == "xai") return Vendor::Xai;
  return std::nullopt;
}

ModelHandle openai_responses_model(ProviderSettings s) {
  check(s);
  return std::make_shared<wire::ResponsesModel>(
      wire::ResponsesOptions{std::move(s.client), std::move(s.base_url), std::move(s.api_key), std::move(s.model)});
}

ModelHandle openai_chat_model(ProviderSettings s) { return chat(std::move(s), wire::ChatVendor::Generic, "openai"); }

ModelHandle anthropic_model(ProviderSettings s) {
  check(s);
  return std::make_shared<wire::AnthropicModel>(
      wire::AnthropicOptions{std::move(s.client), std::move(s.base_url), std::move(s.api_key), std::move(s.model)});
}

ModelHandle gemini_model(ProviderSettings s) {
  check(s);
  return std::make_shared<wire::GeminiModel>(
      wire::GeminiOptions{std::move(s.client), std::move(s.base_url), std::move(s.api_key), std::move(s.model)});
}

ModelHandle openrouter_model(ProviderSettings s) {
  return chat(std::move(s), wire::ChatVendor::OpenRouter, "openrouter");
}

// Does not go through chat() because the API version must also be set on the options before the
// model is built.
ModelHandle azure_model(ProviderSettings s, std::string api_version) {
  check(s);
  wire::ChatCompletionsOptions options{std::move(s.client), std::move(s.base_url), std::move(s.api_key),
                                       std::move(s.model)};
  options.vendor = wire::ChatVendor::Azure;
  options.azure_api_version = std::move(api_version);
  options.provider_name = "azure";
  return std::make_shared<wire::ChatCompletionsModel>(std::move(options));
}

ModelHandle ollama_model(ProviderSettings s) {
  check(s);
  // In OllamaOptions the model comes before the key, the reverse of the other clients. Both are
  // strings, so swapping them would still compile.
  return std::make_shared<wire::OllamaModel>(
      wire::OllamaOptions{std::move(s.client), std::move(s.base_url), std::move(s.model), std::move(s.api_key)});
}

ModelHandle vendor_model(Vendor vendor, ProviderSettings s) {
  // There is no default label, so compilers that check enum switches can point out a vendor added
  // without a case.
  switch (vendor) {
    case Vendor::Cohere:
      check(s);
      return std::make_shared<wire::CohereModel>(
          wire::CohereOptions{std::move(s.client), std::move(s.base_url), std::move(s.api_key), std::move(s.model)});
    // The braces give `options` its own scope; without them the later case labels would jump over
    // its initialisation, which C++ forbids.
    case Vendor::Xai: {
      check(s);
      wire::ResponsesOptions options{std::move(s.client), std::move(s.base_url), std::move(s.api_key),
                                     std::move(s.model)};
      // The version segment is in the path here, so the base URL for this vendor must not end in
      // /v1.
      options.path = "/v1/responses";
      options.provider_name = "xai";
      options.request_id_header = "x-request-id";
      return std::make_shared<wire::ResponsesModel>(std::move(options));
    }
    case Vendor::DeepSeek: return chat(std::move(s), wire::ChatVendor::DeepSeek, "deepseek");
    case Vendor::Groq: return chat(std::move(s), wire::ChatVendor::Groq, "groq");
    case Vendor::Hyperbolic: return chat(std::move(s), wire::ChatVendor::Hyperbolic, "hyperbolic");
    case Vendor::Mira: return chat(std::move(s), wire::ChatVendor::Mira, "mira");
    case Vendor::Mistral: return chat(std::move(s), wire::ChatVendor::Mistral, "mistral");
    case Vendor::Moonshot: return chat(std::move(s), wire::ChatVendor::Moonshot, "moonshot");
    case Vendor::Perplexity: return chat(std::move(s), wire::ChatVendor::Perplexity, "perplexity");
    case Vendor::Together: return chat(std::move(s), wire::ChatVendor::Together, "together");
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  throw CompletionError(ErrorKind::Request, "unknown vendor");
}

}  // namespace lumadrift::llm
