#pragma once
// The records of the shell-command safety check: its verdict, the warnings of the validators and the
// facts of the syntax tree that later readers (write targets, the warning filter) reuse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/bash_ast/analysis.h"

namespace lumadrift::agent::bash_security {

struct CheckVerdict {
  enum class Kind { Pass, Block, Warn };
  Kind kind = Kind::Pass;
  // Model-facing text of a block or a warning; empty for pass.
  std::string message;

  static CheckVerdict pass() { return {}; }
  static CheckVerdict block(std::string m) { return {Kind::Block, std::move(m)}; }
  static CheckVerdict warn(std::string m) { return {Kind::Warn, std::move(m)}; }
  bool is_pass() const { return kind == Kind::Pass; }
  bool is_block() const { return kind == Kind::Block; }
  bool is_warn() const { return kind == Kind::Warn; }
  bool operator==(const CheckVerdict&) const = default;
};

// The kind byte of a warning: what the warning filter may drop for a command the sandbox confines.
enum WarningKind : uint8_t { kRedirectionWarning = 0, kNewlineWarning = 1, kOtherWarning = 2 };

struct ClassifiedWarning {
  std::string message;
  uint8_t kind = kOtherWarning;
  bool operator==(const ClassifiedWarning&) const = default;
};

struct CommandClassification {
  CheckVerdict verdict;
  // In validator order; empty when the verdict is a block.
  std::vector<ClassifiedWarning> warnings;
  // Present when the syntax-tree analysis ran.
  std::optional<bash_ast::RedirectAnalysis> redirect_analysis;
  // True when the syntax tree was built, and for a command blocked before it was needed.
  bool parsed = false;
  bool unreadable_command_name = false;
  // The tree had error or missing nodes: bash may read the command differently from us.
  bool has_syntax_errors = false;
  bool operator==(const CommandClassification&) const = default;
};

// The two texts of the quote pass (bytes 0x80-0xFF kept as the characters U+0080-U+00FF).
struct QuoteExtracted {
  std::string outside_single;  // single-quoted parts and quote characters removed
  std::string outside_quotes;  // single- and double-quoted parts and quote characters removed
};

struct ValidationContext {
  QuoteExtracted quotes;
  std::optional<bash_ast::AstAnalysis> ast;
  std::string_view raw;
  std::string_view normalized;
};

}  // namespace lumadrift::agent::bash_security
