#pragma once
// The Anthropic Messages protocol (POST {base}/v1/messages, "x-api-key", "anthropic-version").

#include <optional>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/llm/completion_model.h"

namespace lumadrift::llm::wire {

struct AnthropicOptions {
  http::Client client;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string version = "2023-06-01";
  std::vector<std::string> betas;  // sent as "anthropic-beta" when not empty
  // The protocol requires an output limit; used when a request gives none.
  uint64_t fallback_max_tokens = 4096;
};

class AnthropicModel : public CompletionModel {
 public:
  // Throws CompletionError(Http) when the key or a header value cannot travel in an HTTP header.
  explicit AnthropicModel(AnthropicOptions options);

  CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  CompletionResponse completion(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return "anthropic"; }

  std::string endpoint() const;
  Json build_body(const CompletionRequest& request, bool streamed) const;

 private:
  http::Request http_request(const Json& body) const;
  AnthropicOptions options_;
};

// The base address without trailing "/" and without one trailing "/v1/messages", "/messages" or
// "/v1", so that every spelling of the address names the same endpoint.
std::string normalise_anthropic_base(std::string base);

// Throws CompletionError(Http) when `value` holds a byte an HTTP header cannot carry.
void check_header_value(std::string_view name, std::string_view value);

}  // namespace lumadrift::llm::wire
