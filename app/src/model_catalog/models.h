#pragma once
// Asking a provider which models it offers.
//
// Each lister sends its GET through the providers' shared HTTP client (the program's identifying
// headers), checks the status ("[HTTP {status}] Failed to fetch {label} models: {body}"), decodes
// the reply strictly (a missing required key, a wrong type or a key given twice fails the whole
// listing: "error decoding response body: ...") and maps the entries in the provider's order,
// neither sorted nor de-duplicated. Every request is bounded by the listing time-outs, so a server
// that accepts and never answers cannot hold the picker forever. Nothing is stored or logged (the
// API key in particular never reaches a log line).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/models/record.h"

namespace lumadrift::app {

namespace models {

struct ModelPricing {
  std::optional<double> prompt;  // a non-finite value is written as null
  std::optional<double> completion;
};
const RecordSchema& record_schema(const ModelPricing*);

struct ModelInfo {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<int64_t> context_length;
  std::optional<ModelPricing> pricing;
};
const RecordSchema& record_schema(const ModelInfo*);

struct CheckApiResult {
  bool success = false;
  uint64_t latency_ms = 0;
  std::optional<std::string> error;
};
const RecordSchema& record_schema(const CheckApiResult*);

}  // namespace models

struct ListingLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  // No byte for this long ends the request.
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds total_timeout{60'000};
};

// The public addresses used when no base URL is given.
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kOpenRouterBaseUrl = "https://openrouter.ai/api/v1";

// `base` and `path` ("/models") joined without a doubled or missing slash; nothing else changes.
std::string join_listing_url(std::string_view base, std::string_view path);
// The Anthropic model list of a base URL: blanks trimmed, trailing "/" and one "/v1" removed,
// "/v1/models" appended; the public address when none (or only blanks) is given.
std::string anthropic_models_url(const std::optional<std::string>& base_url);

// True for embedding and reranking models, which cannot chat.
bool is_embedding_model(std::string_view model_id);

// `label` names the provider in the HTTP error text.
std::vector<models::ModelInfo> fetch_openai_compatible_models(const std::string& base_url, const std::string& api_key,
                                                              const std::string& label,
                                                              const ListingLimits& limits = {});
// Only the "gpt-" models.
std::vector<models::ModelInfo> fetch_openai_models(const std::string& api_key,
                                                   const std::optional<std::string>& base_url,
                                                   const ListingLimits& limits = {});
std::vector<models::ModelInfo> fetch_ollama_models(const std::string& base_url, const ListingLimits& limits = {});
// Pages with "limit=1000" and "after_id" while the server reports more, at most 20 requests.
std::vector<models::ModelInfo> fetch_anthropic_models(const std::string& api_key,
                                                      const std::optional<std::string>& base_url,
                                                      const ListingLimits& limits = {});
std::vector<models::ModelInfo> fetch_openrouter_models(const std::string& api_key,
                                                       const std::optional<std::string>& base_url,
                                                       const ListingLimits& limits = {});

}  // namespace lumadrift::app
