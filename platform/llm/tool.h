#pragma once
// The interface of a tool the model may call, and a call's arguments as they are read once.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/json_node.h"
#include "platform/llm/message.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::llm {

// A failure the model should read: its message becomes the tool result as it is.
class ToolError : public Error {
 public:
  using Error::Error;
};

// A tool's own typed value of a call's arguments; each tool derives its record from this.
class ToolRecord {
 public:
  virtual ~ToolRecord() = default;
};

// A call's arguments, read once from the text the model wrote: the JSON object hooks decide on, and
// the called tool's record of it or the error the model reads instead of a result.
struct ToolInput {
  std::string text;                          // as the model wrote it
  std::optional<Json> object;                // the arguments object ("null" reads as {})
  std::optional<std::string> refusal;        // why the text is not one JSON object (then no object)
  std::shared_ptr<const ToolRecord> record;  // the tool's own value, when it has a record
  std::exception_ptr error;                  // the tool's reading failure (a ToolError)
};

// The object or the refusal of a text no tool has read: "tool arguments must be a JSON object, not
// a {found}", "tool arguments are not valid JSON: {why} at line {} column {}". An object that repeats
// a key at any depth is refused too: the tools that read by key refuse it as well.
ToolInput read_tool_input(std::string text);
// The same from a tree already parsed from `text`, or from the parser's failure on it.
ToolInput read_tool_input(std::string text, const JsonNode& value);
ToolInput unreadable_tool_input(std::string text, const JsonReadError& error);

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual Json parameters() const = 0;  // JSON schema of the arguments
  // Reads a call's argument text once; a tool with a typed record reads it here.
  virtual ToolInput read(std::string arguments) const { return read_tool_input(std::move(arguments)); }
  // Runs a call this tool read (one whose `error` is unset). Returns the text for the model, or
  // throws ToolError with a model-facing message. Must return promptly once `cancel` fires.
  virtual std::string call(const ToolInput& input, const runtime::CancellationToken& cancel) = 0;
  // Reads the text and runs it; a reading failure is thrown.
  std::string call(const std::string& arguments, const runtime::CancellationToken& cancel);
};

using ToolHandle = std::shared_ptr<Tool>;

}  // namespace lumadrift::llm
