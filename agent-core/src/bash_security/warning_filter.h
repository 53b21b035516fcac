#pragma once
// Which safety warnings still matter for a command that runs inside the operating-system sandbox:
// redirections into files the sandbox lets it write, and line breaks between such commands, lose
// their point; everything the filter cannot confirm statically keeps its warning.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/bash_security/classification.h"

namespace lumadrift::agent::bash_security {

struct AbsorbScope {
  std::vector<std::filesystem::path> roots;  // the sandbox's writable roots
  std::optional<std::filesystem::path> cwd;
  bool cwd_reliable = false;
  bool sandboxed = false;
};

std::optional<std::string> effective_warning(std::string_view command, const CommandClassification& classification,
                                             const AbsorbScope& scope);

}  // namespace lumadrift::agent::bash_security
