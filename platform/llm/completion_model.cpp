/*
 * Builds a whole answer by draining a model's stream, and lets a decorator change a request before
 * the inner model gets it. Items are gathered in arrival order, and an error item discards what
 * was gathered by throwing.
 */
#include "platform/llm/completion_model.h"

#include "platform/llm/errors.h"

namespace lumadrift::llm {

CompletionResponse CompletionModel::completion(CompletionRequest request, const runtime::CancellationToken& cancel) {
  CompletionStream stream = this->stream(std::move(request), cancel);
  CompletionResponse response;
  std::string text;
  bool finished = false;
  // Joins neighbouring deltas into one Text and is called before any other content, to keep the
  // order: "Hel", "lo", a tool call, "done" become Text "Hello", the call, Text "done". The
  // clear() matters because a moved-from string has no specified value.
  auto flush_text = [&] {
    if (!text.empty()) response.content.emplace_back(Text{std::move(text)});
    text.clear();
  };
  while (auto item = stream.next()) {
    if (auto* delta = std::get_if<TextDelta>(&*item)) {
      text += delta->text;
    } else if (auto* call = std::get_if<ToolCallItem>(&*item)) {
      flush_text();
      response.content.emplace_back(std::move(call->call));
    } else if (auto* reasoning = std::get_if<ReasoningItem>(&*item)) {
      flush_text();
      response.content.emplace_back(std::move(reasoning->reasoning));
    } else if (auto* image = std::get_if<ImageItem>(&*item)) {
      flush_text();
      response.content.emplace_back(std::move(image->image));
    } else if (auto* final = std::get_if<FinalItem>(&*item)) {
      response.usage = final->response.usage;
      response.finish_reason = final->response.finish_reason;
      response.raw = std::move(final->response.raw);
      finished = true;
    } else if (auto* error = std::get_if<ErrorItem>(&*item)) {
      // The item already carries its prefix; keep it as the whole message.
      throw Error(error->message);
    }
  }
  flush_text();
  // A final item without content is accepted as an empty answer; the throw needs both to be
  // absent.
  if (!finished && response.content.empty()) {
    throw CompletionError(ErrorKind::Response, "Response contained no message or tool call (empty)");
  }
  return response;
}

CompletionStream ModelDecorator::stream(CompletionRequest request, const runtime::CancellationToken& cancel) {
  rewrite(request);
  return inner_->stream(std::move(request), cancel);
}

// Calls the inner completion() rather than draining stream(), so an inner one-shot override is
// used.
CompletionResponse ModelDecorator::completion(CompletionRequest request, const runtime::CancellationToken& cancel) {
  rewrite(request);
  return inner_->completion(std::move(request), cancel);
}

}  // namespace lumadrift::llm
