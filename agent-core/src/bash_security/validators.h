#pragma once
// The eighteen command validators, run in a fixed order over one ValidationContext. Each looks for
// one construct that can hide what a command does; the first blocks, the others warn. Each reports
// at most once.

#include <array>
#include <cstdint>

#include "agent-core/src/bash_security/classification.h"

namespace lumadrift::agent::bash_security {

using Validator = CheckVerdict (*)(const ValidationContext&);

struct ValidatorRow {
  Validator run;
  uint8_t kind;  // WarningKind of a warning of this row
};

CheckVerdict validate_control_characters(const ValidationContext& ctx);
CheckVerdict validate_ast_parse_errors(const ValidationContext& ctx);
CheckVerdict validate_incomplete_commands(const ValidationContext& ctx);
CheckVerdict validate_ansi_c_quoting(const ValidationContext& ctx);
CheckVerdict validate_dangerous_patterns(const ValidationContext& ctx);
CheckVerdict validate_ast_dangerous_patterns(const ValidationContext& ctx);
CheckVerdict validate_ast_compound_structure(const ValidationContext& ctx);
CheckVerdict validate_dangerous_variables(const ValidationContext& ctx);
CheckVerdict validate_newlines(const ValidationContext& ctx);
CheckVerdict validate_ifs_injection(const ValidationContext& ctx);
CheckVerdict validate_proc_environ(const ValidationContext& ctx);
CheckVerdict validate_redirections(const ValidationContext& ctx);
CheckVerdict validate_backslash_escaped_whitespace(const ValidationContext& ctx);
CheckVerdict validate_backslash_escaped_operators_with_ast(const ValidationContext& ctx);
CheckVerdict validate_unicode_whitespace(const ValidationContext& ctx);
CheckVerdict validate_brace_expansion(const ValidationContext& ctx);
CheckVerdict validate_zsh_dangerous_commands(const ValidationContext& ctx);
CheckVerdict validate_eval(const ValidationContext& ctx);

// The table in run order.
const std::array<ValidatorRow, 18>& validator_table();

}  // namespace lumadrift::agent::bash_security
