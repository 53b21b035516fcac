#include "agent-core/src/bash_security/command_check.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "agent-core/src/bash_ast/shell_words.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/validators.h"

namespace lumadrift::agent::bash_security {
namespace {

std::string lowercase(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  std::string out(text);
  if (ascii) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  out.clear();
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool bounded_match(std::string_view text, std::string_view pattern) {
  size_t p = text.find(pattern);
  if (p == std::string_view::npos) return false;
  size_t end = p + pattern.size();
  if (end == text.size()) return true;
  char c = text[end];
  return c == '\t' || c == '\n' || c == ' ' || c == '&' || c == ')' || c == '*' || c == ';' || c == '|';
}

CommandClassification blocked(std::string message) {
  CommandClassification c;
  c.verdict = CheckVerdict::block(std::move(message));
  c.parsed = true;
  return c;
}

// The simple command as bash reads its words (quotes and escapes removed), so "rm -rf '/'" is
// judged like "rm -rf /". Empty when nothing changes.
std::string shell_read_form(std::string_view segment) {
  std::string out;
  for (const auto& token : bash_ast::tokenize_simple_command(segment)) {
    if (!out.empty()) out += ' ';
    // A quoted word that holds blanks stays as written: `echo "rm -rf /"` prints, it deletes nothing.
    bool keep_raw = !token.literal || token.literal->find_first_of(" \t\n") != std::string::npos;
    out += keep_raw ? token.raw : *token.literal;
  }
  return out;
}

std::optional<std::string> hard_blocks(std::string_view command, HardBlock hard_block) {
  if (auto m = hard_block(command)) return *m;
  std::string_view normalized = strip_safe_wrappers(command);
  if (normalized != command) {
    if (auto m = hard_block(normalized))
      return fmt::format("{} (after normalizing wrappers: {})", *m, truncate_for_log(normalized));
  }
  for (std::string_view segment : split_compound_command(command)) {
    if (auto m = hard_block(segment)) return fmt::format("{} (in subcommand: {})", *m, truncate_for_log(segment));
    std::string_view stripped = strip_safe_wrappers(segment);
    if (stripped != segment) {
      if (auto m = hard_block(stripped))
        return fmt::format("{} (in subcommand after normalizing wrappers: {})", *m, truncate_for_log(stripped));
    }
    std::string read = shell_read_form(stripped);
    if (!read.empty() && read != stripped) {
      if (auto m = hard_block(read))
        return fmt::format("{} (in subcommand after normalizing wrappers: {})", *m, truncate_for_log(read));
    }
  }
  return std::nullopt;
}

void append_byte(std::string& out, unsigned char c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::optional<std::string> check_dangerous(std::string_view text) {
  std::string lower = lowercase(text);
  struct Row {
    std::string_view pattern;
    bool bounded;
    std::string_view message;
  };
  static constexpr Row rows[] = {
      {"rm -rf /", true, "Blocked: recursive deletion of root filesystem"},
      {"rm -fr /", true, "Blocked: recursive deletion of root filesystem"},
      {"chmod -r 777 /", true, "Blocked: recursive permission change on root"},
      {"mkfs.", false, "Blocked: filesystem formatting command"},
      {":(){:|:&};:", false, "Blocked: fork bomb detected"},
      {":(){ :|:& };:", false, "Blocked: fork bomb detected"},
      {"> /dev/sda", false, "Blocked: direct write to block device"},
  };
  for (const Row& row : rows) {
    bool hit = row.bounded ? bounded_match(lower, row.pattern) : lower.find(row.pattern) != std::string::npos;
    if (hit) return std::string(row.message);
  }
  return std::nullopt;
}

QuoteExtracted extract_quotes(std::string_view s) {
  QuoteExtracted q;
  bool single = false, dbl = false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (single) {
      if (c == '\'') single = false;
      continue;
    }
    if (c == '\\' && i + 1 < s.size()) {
      unsigned char n = s[i + 1];
      append_byte(q.outside_single, c);
      append_byte(q.outside_single, n);
      if (!dbl) {
        append_byte(q.outside_quotes, c);
        append_byte(q.outside_quotes, n);
      }
      ++i;
      continue;
    }
    if (c == '\'' && !dbl) {
      single = true;
      continue;
    }
    if (c == '"') {
      dbl = !dbl;
      continue;
    }
    append_byte(q.outside_single, c);
    if (!dbl) append_byte(q.outside_quotes, c);
  }
  return q;
}

CommandClassification check_command_inner(std::string_view command, HardBlock hard_block) {
  if (auto m = hard_blocks(command, hard_block)) return blocked(std::move(*m));

  ValidationContext ctx;
  ctx.quotes = extract_quotes(command);
  if (!command.empty() && command.size() <= kMaxParsedCommandBytes) ctx.ast = bash_ast::analyze(command);
  ctx.raw = command;
  ctx.normalized = strip_safe_wrappers(command);

  CommandClassification out;
  if (ctx.ast) {
    out.redirect_analysis = ctx.ast->redirect_analysis;
    out.unreadable_command_name = ctx.ast->unreadable_command_name;
    out.has_syntax_errors = ctx.ast->has_errors;
  }
  out.parsed = ctx.ast.has_value();
  for (const ValidatorRow& row : validator_table()) {
    CheckVerdict v = row.run(ctx);
    if (v.is_block()) {
      out.verdict = std::move(v);
      out.warnings.clear();
      return out;
    }
    if (v.is_warn()) out.warnings.push_back({std::move(v.message), row.kind});
  }
  if (out.warnings.size() == 1) {
    out.verdict = CheckVerdict::warn(out.warnings.front().message);
  } else if (out.warnings.size() > 1) {
    out.verdict = CheckVerdict::warn(
        fmt::format("{}; (+{} more warning(s))", out.warnings.front().message, out.warnings.size() - 1));
  }
  return out;
}

CheckVerdict check_command(std::string_view command, HardBlock hard_block) {
  return check_command_inner(command, hard_block).verdict;
}

CheckVerdict check_with_context(std::string_view command, bool blocks_only) {
  CheckVerdict v = check_command(command, check_dangerous);
  if (blocks_only && v.is_warn()) return CheckVerdict::pass();
  return v;
}

}  // namespace lumadrift::agent::bash_security
