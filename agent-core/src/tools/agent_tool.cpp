/*
 * Builds the tool failure the model reads and sorts operating-system refusals from other failures
 * by their text.
 */
#include "agent-core/src/tools/agent_tool.h"

#include "platform/base/ascii.h"

#include <algorithm>
#include <cctype>

namespace lumadrift::agent::tools {
namespace {

std::string model_text(const std::string& text, const std::optional<std::string>& feedback) {
  return feedback ? text + "\n\n" + *feedback : text;
}

// agent_tool_test.cpp pins the length of this text at 276 bytes, so a rewording must update that
// number too.
constexpr std::string_view kAccessFeedback =
    "the OS denied access to this path (macOS privacy/TCC or file permissions). Do not retry the same path: ask the "
    "user to grant the app access in System Settings > Privacy & Security (Files and Folders or Full Disk Access), "
    "or have the file copied into an accessible folder first";

}  // namespace

// The base is built before the members, so model_text reads `text` and `feedback` before they are
// moved away.
ToolFailure::ToolFailure(ToolErrorKind kind, std::string text, std::optional<std::string> source,
                         std::optional<std::string> feedback)
    : llm::ToolError(model_text(text, feedback)),
      kind_(kind),
      text_(std::move(text)),
      source_(std::move(source)),
      feedback_(std::move(feedback)) {}

ToolFailure classify_tool_error(const std::string& message) {
  // Only the search uses the lowercased copy; the failure keeps the message in its own letter
  // case.
  const std::string lower = ascii_lower(message);
  for (std::string_view needle : {"operation not permitted", "permission denied", "read-only file system"}) {
    if (lower.find(needle) != std::string::npos) {
      return ToolFailure(ToolErrorKind::PermissionDenied, message, std::nullopt, std::string(kAccessFeedback));
    }
  }
  return ToolFailure(ToolErrorKind::Other, message);
}

}  // namespace lumadrift::agent::tools
