#pragma once
// The Ollama chat protocol (POST {base}/api/chat, one JSON object a line).

#include <string>

#include "platform/http/client.h"
#include "platform/llm/completion_model.h"

namespace lumadrift::llm::wire {

struct OllamaOptions {
  http::Client client;
  std::string base_url;
  std::string model;
  std::string api_key;  // optional; sent as a bearer token when given (for servers behind a proxy)
};

class OllamaModel : public CompletionModel {
 public:
  explicit OllamaModel(OllamaOptions options);

  CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  CompletionResponse completion(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return "ollama"; }

  std::string endpoint() const;
  // Throws CompletionError(Request) for content Ollama cannot take.
  Json build_body(const CompletionRequest& request, bool streamed) const;

 private:
  http::Request http_request(const Json& body) const;
  OllamaOptions options_;
};

}  // namespace lumadrift::llm::wire
