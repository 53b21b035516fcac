#pragma once
// A completion model for tests: each stream() call plays the next script of items and records the
// request it was given. A script that runs out repeats the last one.

#include <mutex>
#include <vector>

#include "platform/llm/completion_model.h"

namespace lumadrift::llm::testing {

// Put into a script: the stream blocks here until the call's token is cancelled, then ends.
struct BlockUntilCancelled {};
using ScriptStep = std::variant<StreamItem, BlockUntilCancelled>;

class ScriptedModel : public CompletionModel {
 public:
  explicit ScriptedModel(std::vector<std::vector<ScriptStep>> scripts) : scripts_(std::move(scripts)) {}

  CompletionStream stream(CompletionRequest request, const runtime::CancellationToken& cancel) override;
  std::string provider_name() const override { return "scripted"; }

  std::vector<CompletionRequest> requests() const;

  // Helpers for scripts.
  static StreamItem final_item(std::string finish_reason = "stop", Usage usage = {});

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<ScriptStep>> scripts_;
  size_t next_script_ = 0;
  std::vector<CompletionRequest> requests_;
};

}  // namespace lumadrift::llm::testing
