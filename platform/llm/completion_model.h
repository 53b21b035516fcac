#pragma once
// The type-erased completion model every wire client implements, and a decorator base.

#include <memory>
#include <string>

#include "platform/llm/completion.h"
#include "platform/llm/completion_stream.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::llm {

class CompletionModel {
 public:
  virtual ~CompletionModel() = default;

  // Streams the answer to one request. Never throws: every problem, the failure to connect
  // included, arrives as an ErrorItem. Cancelling the token ends the transfer at once.
  virtual CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) = 0;

  // One whole answer. Throws CompletionError. The default drains stream(); clients with a
  // one-shot endpoint override it.
  virtual CompletionResponse completion(CompletionRequest request, const runtime::CancellationToken& cancel);

  // A short name for log lines ("anthropic", "openai-compat", ...).
  virtual std::string provider_name() const = 0;
};

using ModelHandle = std::shared_ptr<CompletionModel>;

// A model around another model: rewrite() may change the request, then the inner model answers.
// The answer, stream and errors of the inner model pass through unchanged.
class ModelDecorator : public CompletionModel {
 public:
  explicit ModelDecorator(ModelHandle inner) : inner_(std::move(inner)) {}

  CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  CompletionResponse completion(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return inner_->provider_name(); }

  const ModelHandle& inner() const { return inner_; }

 protected:
  virtual void rewrite(CompletionRequest& request) = 0;

 private:
  ModelHandle inner_;
};

}  // namespace lumadrift::llm
