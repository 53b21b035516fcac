#pragma once
// The items of a stream. A model stream yields the first group; the multi-turn runner adds tool
// results and one final response. Starting a stream never fails: problems arrive as ErrorItem.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/llm/completion.h"
#include "platform/llm/errors.h"

namespace lumadrift::llm {

struct TextDelta {
  std::string text;
};
// A tool call whose arguments are complete.
struct ToolCallItem {
  ToolCall call;
};
// A piece of a tool call's arguments as it streams; `name` is set on the first piece.
struct ToolCallDelta {
  std::string id;
  std::string name;
  std::string arguments_delta;
};
// A complete reasoning block (it may follow deltas with the same id).
struct ReasoningItem {
  Reasoning reasoning;
};
struct ReasoningDelta {
  std::string id;  // may be empty when the provider names no block
  std::string delta;
};
// An image the model produced while streaming.
struct ImageItem {
  Image image;
};
// The model's final word on one request: usage, finish reason, raw response.
struct FinalItem {
  CompletionResponse response;
};
// A failure inside the stream. `kind` says which of errors.h's kinds it is, so callers need not read
// the prefix back out of the text; the runner's own turn limit and a request that could not be built
// have none.
struct ErrorItem {
  explicit ErrorItem(std::string text, std::optional<ErrorKind> of_kind = std::nullopt)
      : message(std::move(text)), kind(of_kind) {}
  // The text of `kind` with its prefix, and the kind beside it.
  static ErrorItem of(ErrorKind kind, std::string_view detail) { return ErrorItem(error_text(kind, detail), kind); }

  std::string message;  // raw text, starting with one of the prefixes of errors.h
  std::optional<ErrorKind> kind;
};

// From the runner: the result of one tool call it executed.
struct ToolResultItem {
  ToolResult result;
};
// From the runner, last: one entry per model call, the summed usage and the last answer's content.
struct TurnSummary {
  std::string finish_reason;
  Usage usage;
};
struct FinalResponse {
  std::vector<TurnSummary> turns;
  Usage usage;
  std::vector<AssistantContent> content;
  std::vector<Message> messages;  // what the run added to the conversation, in order
};

using StreamItem = std::variant<TextDelta, ToolCallItem, ToolCallDelta, ReasoningItem, ReasoningDelta, ImageItem,
                                FinalItem, ErrorItem, ToolResultItem, FinalResponse>;

}  // namespace lumadrift::llm
