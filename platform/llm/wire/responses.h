#pragma once
// The OpenAI Responses protocol (POST {base}/responses), also spoken by xAI at "/v1/responses".

#include <optional>
#include <string>

#include "platform/http/client.h"
#include "platform/llm/completion_model.h"

namespace lumadrift::llm::wire {

struct ResponsesOptions {
  http::Client client;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string path = "/responses";
  std::string provider_name = "openai";
  // A response header read as the request id of failures ("x-request-id" for xAI).
  std::optional<std::string> request_id_header;
};

class ResponsesModel : public CompletionModel {
 public:
  explicit ResponsesModel(ResponsesOptions options);

  CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  CompletionResponse completion(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return options_.provider_name; }

  std::string endpoint() const;
  Json build_body(const CompletionRequest& request, bool streamed) const;

 private:
  http::Request http_request(const Json& body) const;
  ResponsesOptions options_;
};

}  // namespace lumadrift::llm::wire
