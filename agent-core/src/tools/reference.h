#pragma once
// Conversation references: "{scheme}://{name}" texts that stand for files the model may read
// without knowing where they are stored ("attachment://..." for chat attachments,
// "tool-output://..." for saved tool output), and the resolver that turns one into a local path.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::tools {

inline constexpr std::string_view kAttachmentScheme = "attachment";
inline constexpr std::string_view kToolOutputScheme = "tool-output";

// "{scheme}://{name}", nothing checked or escaped.
std::string reference(std::string_view scheme, std::string_view name);

// The scheme of a reference: a lower-case letter then lower-case letters, digits, "+", "-" or ".",
// before the first "://", with something after it; nothing for http, https and file.
std::optional<std::string> reference_scheme(std::string_view text);

// The name inside a reference of `scheme`, trimmed; nothing when it is empty, "." or "..", or holds
// "/", "\" or NUL.
std::optional<std::string> reference_name(std::string_view text, std::string_view scheme);

// The outcome of resolving: the local path of the file, or a text explaining why not.
struct ResolvedReference {
  std::optional<std::string> path;
  std::string failure;
};

// Implemented where conversations are known; shared by concurrent calls.
class ReferenceResolver {
 public:
  virtual ~ReferenceResolver() = default;
  // `reference` as the model wrote it, scheme and "://" included. Blocking.
  virtual ResolvedReference resolve(const std::string& reference) const = 0;
};

using ReferenceResolverHandle = std::shared_ptr<const ReferenceResolver>;

}  // namespace lumadrift::agent::tools
