/*
 * Plays prepared items in place of a real model and keeps the requests for tests to inspect. Each
 * stream() call gets its own copy of a script, so pulling needs no lock; the mutex covers the
 * request record and the script counter.
 */
#include "platform/llm/testing/scripted_model.h"

#include <deque>

namespace lumadrift::llm::testing {

namespace {
class ScriptSource : public StreamSource {
 public:
  ScriptSource(std::vector<ScriptStep> steps, runtime::CancellationToken cancel)
      : steps_(steps.begin(), steps.end()), cancel_(std::move(cancel)) {}
  std::optional<StreamItem> next() override {
    if (steps_.empty()) return std::nullopt;
    ScriptStep step = std::move(steps_.front());
    steps_.pop_front();
    if (std::holds_alternative<BlockUntilCancelled>(step)) {
      cancel_.wait();
      // Drops the steps after the block, so later pulls also report the end.
      steps_.clear();
      return std::nullopt;
    }
    return std::get<StreamItem>(std::move(step));
  }

 private:
  std::deque<ScriptStep> steps_;
  runtime::CancellationToken cancel_;
};
}  // namespace

CompletionStream ScriptedModel::stream(CompletionRequest request, const runtime::CancellationToken& cancel) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  std::vector<ScriptStep> script;
  if (!scripts_.empty()) {
    // Past the end the last script repeats: with two scripts, calls use 0, 1, 1. With none, the
    // stream ends at once.
    script = scripts_[std::min(next_script_, scripts_.size() - 1)];
    ++next_script_;
  }
  return CompletionStream(std::make_unique<ScriptSource>(std::move(script), cancel));
}

std::vector<CompletionRequest> ScriptedModel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

StreamItem ScriptedModel::final_item(std::string finish_reason, Usage usage) {
  CompletionResponse response;
  response.finish_reason = std::move(finish_reason);
  response.usage = usage;
  return FinalItem{std::move(response)};
}

}  // namespace lumadrift::llm::testing
