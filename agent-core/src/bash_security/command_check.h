#pragma once
// The static safety check of one shell command: hard blocks on the raw text, on its wrapper-stripped
// form and on each simple command; then the quote pass, the syntax tree and the eighteen validators.
// Never runs the command, never reads the disk, never fails.

#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/bash_security/classification.h"

namespace lumadrift::agent::bash_security {

using HardBlock = std::optional<std::string> (*)(std::string_view);

// The fixed hard-block rows ("Blocked: ..."), on the text lower-cased.
std::optional<std::string> check_dangerous(std::string_view text);

QuoteExtracted extract_quotes(std::string_view command);

CommandClassification check_command_inner(std::string_view command, HardBlock hard_block);
CheckVerdict check_command(std::string_view command, HardBlock hard_block);

// For texts that arrive in MCP tool arguments: with `blocks_only`, a warning counts as pass.
CheckVerdict check_with_context(std::string_view command, bool blocks_only);

// A device that holds a disk (not /dev/null and its harmless kin).
bool is_disk_device(std::string_view word);

// The longest command the syntax tree is built for.
inline constexpr size_t kMaxParsedCommandBytes = 10000;

}  // namespace lumadrift::agent::bash_security
