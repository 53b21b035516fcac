#pragma once
// The program's own form of the messages a model call starts from, and the kinds of chunk the
// stream driver hands its callback.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumadrift::app {

// An image for the model: base64 bytes (no data-URL prefix) and the MIME type.
struct ImageData {
  std::string data;
  std::string mime_type;
};

// A document for the model: the extracted text, and the raw bytes where attachment handling kept
// them (the conversion to provider messages never reads them).
struct FileData {
  std::string name;
  std::string content;
  std::string mime_type;
  std::optional<std::string> bytes;
};

// A stored tool call of an assistant message.
struct ToolCallData {
  std::string id;
  std::optional<std::string> call_id;
  std::string name;
  std::string arguments;  // JSON text
  std::optional<std::string> output;
};

// One stored message prepared for a model call. Roles: "system", "user", "assistant", "tool".
struct ChatMessage {
  std::string role;
  std::string content;
  std::vector<ImageData> images;
  std::vector<FileData> files;
  std::vector<ToolCallData> tool_calls;
  std::optional<std::string> tool_call_id;  // role "tool"
  std::optional<std::string> call_id;       // role "tool"
  std::optional<std::string> reasoning;     // role "assistant"
  std::optional<std::string> tool_name;     // role "tool": the name of the call it answers
};

// The data of a tool-call chunk.
struct ToolCallInfo {
  std::string id;
  std::string name;
  std::string input;  // compact JSON, "{}" when the arguments cannot be written
  std::optional<std::string> call_id;
};

// The kind of a chunk. Text and reasoning carry their piece in the chunk text; a tool call and a
// tool result come with the empty text; an image with its URL as the chunk text too.
struct StreamChunkType {
  struct Text {};
  struct Reasoning {};
  struct ToolCall {
    ToolCallInfo info;
  };
  struct ToolResult {
    std::string id;
    std::string output;
  };
  struct Image {
    std::string url;
  };
  std::variant<Text, Reasoning, ToolCall, ToolResult, Image> kind;
};

// What a run of the stream driver gives back.
struct ChatResponse {
  std::optional<int64_t> tokens;  // the driver leaves it absent
  std::string content;
  std::optional<std::string> thinking;
  std::optional<std::string> error;  // a stream error after partial output, or the max-tokens notice
};

}  // namespace lumadrift::app
