#pragma once
// The Cohere Chat v2 protocol (POST {base}/v2/chat); streams end after "message-end".

#include <string>

#include "platform/http/client.h"
#include "platform/llm/completion_model.h"

namespace lumadrift::llm::wire {

struct CohereOptions {
  http::Client client;
  std::string base_url;
  std::string api_key;
  std::string model;
};

class CohereModel : public CompletionModel {
 public:
  explicit CohereModel(CohereOptions options);

  CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  CompletionResponse completion(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return "cohere"; }

  std::string endpoint() const;
  // Throws CompletionError(Request) for content Cohere cannot take (images).
  Json build_body(const CompletionRequest& request, bool streamed) const;

 private:
  http::Request http_request(const Json& body) const;
  CohereOptions options_;
};

}  // namespace lumadrift::llm::wire
