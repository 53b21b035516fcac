/*
 * Declares a CompletionModel that answers a CompletionRequest either as a stream or as one whole
 * response. Both calls take the connection, address, key and model name from the options given at
 * construction.
 */
#pragma once
// The Gemini generateContent protocol ({base}/v1beta/models/{model}:streamGenerateContent?alt=sse).

#include <string>

#include "platform/http/client.h"
#include "platform/llm/completion_model.h"

namespace lumadrift::llm::wire {

struct GeminiOptions {
  http::Client client;
  std::string base_url;
  std::string api_key;  // sent as "x-goog-api-key"
  std::string model;
};

class GeminiModel : public CompletionModel {
 public:
  explicit GeminiModel(GeminiOptions options);

  CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  CompletionResponse completion(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return "gemini"; }

  std::string endpoint(bool streamed) const;
  // Takes no `streamed` flag, unlike endpoint and http_request, so the body cannot depend on which
  // mode was chosen.
  Json build_body(const CompletionRequest& request) const;

 private:
  http::Request http_request(const Json& body, bool streamed) const;
  GeminiOptions options_;
};

}  // namespace lumadrift::llm::wire
