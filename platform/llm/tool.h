#pragma once
// The interface of a tool the model may call.

#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/llm/message.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::llm {

// A failure the model should read: its message becomes the tool result as it is.
class ToolError : public Error {
 public:
  using Error::Error;
};

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual Json parameters() const = 0;  // JSON schema of the arguments
  // `arguments` is the JSON text the model wrote. Returns the text for the model, or throws
  // ToolError with a model-facing message. Must return promptly once `cancel` fires.
  virtual std::string call(const std::string& arguments, const runtime::CancellationToken& cancel) = 0;
};

using ToolHandle = std::shared_ptr<Tool>;

}  // namespace lumadrift::llm
