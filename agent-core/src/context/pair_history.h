#pragma once
// Replay of stored messages: an assistant reply is stored once, with its tool calls and their
// outputs in a table of their own, while a model needs each call followed by its result.
// `pair_history` expands stored rows into a flat list in which every call is answered by exactly one
// result, right after its own call message. Pairing is by position within the row, never by id, so
// providers that reuse call ids across turns still get each output after its own call.

#include <optional>
#include <string>
#include <vector>

namespace lumadrift::agent::context {

enum class ChatRole { System, User, Assistant, Tool };

struct ChatImage {
  std::string data;  // base64
  std::string media_type;
};

struct ToolCallRow {
  std::string id;
  std::string name;
  std::string input;  // JSON text; empty when none was stored
  std::optional<std::string> call_id;
  std::optional<std::string> output;  // absent: the call never produced a result
};

struct HistoryRow {
  ChatRole role = ChatRole::User;
  std::string content;
  std::string call_text;  // assistant rows: the reply text written before the first tool call
  std::vector<ToolCallRow> tool_calls;
  std::vector<ChatImage> images;
  std::optional<std::string> reasoning;
};

struct PairedToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  std::optional<std::string> call_id;
};

struct PairedMessage {
  ChatRole role = ChatRole::User;
  std::string content;
  std::vector<ChatImage> images;
  std::vector<PairedToolCall> tool_calls;
  std::optional<std::string> reasoning;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> call_id;
};

// Stands in for the output of a call that never produced one.
inline constexpr const char* kInterruptedToolResult = "[Tool execution was interrupted before a result was produced]";

std::vector<PairedMessage> pair_history(const std::vector<HistoryRow>& rows);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

}  // namespace lumadrift::agent::context
