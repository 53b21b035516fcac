/*
 * Searches a shell command for constructs that can hide what it runs, and lists the searches in
 * one table with the kind of warning each gives. Every check reads the same const context, returns
 * one verdict and keeps no state, so none depends on another having run. They differ in the view
 * they take: the raw text, a view from ctx.quotes, the normalized text or the syntax tree, which
 * may be absent. The two backslash checks share one quote walk and differ only in the byte they
 * look for.
 */
#include "agent-core/src/bash_security/validators.h"

#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/bash_security/command_text.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::bash_security {
namespace {

// Put before a text by notice(). The fragment warnings and the control-character block go out
// without it, and the tests compare whole messages.
constexpr std::string_view kNotice = "[security notice] ";

CheckVerdict notice(std::string_view text) { return CheckVerdict::warn(std::string(kNotice) + std::string(text)); }

// Vertical tab is not in this set; callers that want it to count as a blank test for it
// themselves.
bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Digits are left out, so "$HOME" counts as a variable and "$1" does not.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Alphabetic or numeric, for a byte read as the character with that code (Latin-1).
bool is_latin1_alnum(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c < 0x80) return false;
  // The letters, superscript digits and fractions of the upper half; 0xD7 and 0xF7 are the
  // multiplication and division signs among the letters.
  return c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9 || (c >= 0xBC && c <= 0xBE) ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

// Walks `raw` with the quote rules of the escaped-blank and escaped-operator rows and calls `hit`
// for each backslash outside quotes with the byte after it; returns true as soon as `hit` does.
template <typename F>
bool scan_escapes(std::string_view s, F&& hit) {
  bool single = false, dbl = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (single) {
      if (c == '\'') single = false;
      continue;
    }
    if (dbl) {
      // Inside double quotes the backslash takes the next byte with it, so \" does not close the
      // string. At the end of the text this moves i past the size, which the loop condition
      // handles.
      if (c == '\\')
        ++i;
      else if (c == '"')
        dbl = false;
      continue;
    }
    if (c == '\'')
      single = true;
    else if (c == '"')
      dbl = true;
    else if (c == '\\' && i + 1 < s.size()) {
      if (hit(s[i + 1])) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace

CheckVerdict validate_control_characters(const ValidationContext& ctx) {
  // Read as unsigned char, since with a signed char the bytes of UTF-8 text would be negative and
  // fall under c <= 0x08. Tab, line feed and carriage return pass here.
  for (unsigned char c : ctx.raw) {
    if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F)
      return CheckVerdict::block("Command contains non-printable control characters that could bypass security checks");
  }
  return CheckVerdict::pass();
}

CheckVerdict validate_ast_parse_errors(const ValidationContext& ctx) {
  if (ctx.ast && ctx.ast->has_errors) return notice("Command contains malformed syntax that could be misinterpreted");
  return CheckVerdict::pass();
}

CheckVerdict validate_incomplete_commands(const ValidationContext& ctx) {
  std::string_view t = utf8::trim_white_space(ctx.raw);
  if (t.empty()) return CheckVerdict::pass();
  if (t[0] == '-') return CheckVerdict::warn("Command appears to be an incomplete fragment (starts with flags)");
  // Only the doubled forms of & and | count, so "& ls" passes, while a single ;, < or > at the
  // start is enough.
  if (t.starts_with("&&") || t.starts_with("||") || t[0] == ';' || t[0] == '<' || t[0] == '>')
    return CheckVerdict::warn("Command appears to be a continuation line (starts with operator)");
  return CheckVerdict::pass();
}

CheckVerdict validate_ansi_c_quoting(const ValidationContext& ctx) {
  std::string_view s = ctx.raw;
  if (s.size() < 3) return CheckVerdict::pass();
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '$') continue;
    char q = s[i + 1];
    // The same quote must occur again later in the text. In "echo 'a$'" the quote after $ is the
    // last one, so nothing is reported.
    if ((q != '\'' && q != '"') || s.find(q, i + 2) == std::string_view::npos) continue;
    if (q == '\'') return notice("Command contains ANSI-C quoting ($'...') which can hide characters");
    return notice("Command contains locale quoting ($\"...\") which can hide characters");
  }
  return CheckVerdict::pass();
}

CheckVerdict validate_dangerous_patterns(const ValidationContext& ctx) {
  // This view is used because substitutions still run inside double quotes: "$(date)" in double
  // quotes warns, in single quotes it passes.
  std::string_view s = ctx.quotes.outside_single;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escaped byte is skipped, so \` does not count as a backtick.
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (s[i] == '`') return notice("Command contains backticks (`) for command substitution");
  }
  // The order here, not the position in the text, picks the message: "echo $(a) <(b)" reports <().
  // Backticks were tested before and win over all of these.
  static constexpr std::pair<std::string_view, std::string_view> patterns[] = {
      {"<(", "process substitution <()"},     {">(", "process substitution >()"},
      {"=(", "Zsh process substitution =()"}, {"$(", "$() command substitution"},
      {"${", "${} parameter substitution"},   {"$[", "$[] legacy arithmetic expansion"},
  };
  for (const auto& [pattern, description] : patterns)
    if (s.find(pattern) != std::string_view::npos) return notice("Command contains " + std::string(description));
  return CheckVerdict::pass();
}

CheckVerdict validate_ast_dangerous_patterns(const ValidationContext& ctx) {
  if (!ctx.ast) return CheckVerdict::pass();
  std::string found;
  auto add = [&](bool flag, std::string_view text) {
    if (!flag) return;
    if (!found.empty()) found += ", ";
    found += text;
  };
  // The order of these calls is the order of the descriptions in the joined message.
  add(ctx.ast->has_command_substitution, "command substitution ($() or backticks)");
  add(ctx.ast->has_process_substitution, "process substitution (<() or >())");
  add(ctx.ast->has_expansion, "parameter expansion (${...})");
  if (found.empty()) return CheckVerdict::pass();
  return notice("AST analysis detected: " + found);
}

CheckVerdict validate_ast_compound_structure(const ValidationContext& ctx) {
  if (!ctx.ast) return CheckVerdict::pass();
  if (ctx.ast->compound.has_subshell)
    return notice("Command contains subshell (...) which executes in a child process");
  if (ctx.ast->compound.has_command_group)
    return notice("Command contains command group {...} which groups operations");
  return CheckVerdict::pass();
}

// Looks both ways from each <, > or |: forward for a variable as the next word, as in "cat <
// $FILE", and back for one as the word before, as in "echo $HOME > out.txt".
CheckVerdict validate_dangerous_variables(const ValidationContext& ctx) {
  std::string_view s = ctx.quotes.outside_quotes;
  const size_t n = s.size();
  auto skippable = [](char c) { return is_ascii_ws(c) || c == '\v' || c == '<' || c == '>' || c == '|'; };
  // next_kept[k]: the first position at or after k that the forward look does not skip. One pass,
  // so a long run of operators costs no more than its length.
  std::vector<size_t> next_kept(n + 1, n);
  // Filled from the end, so entry k + 1 is ready when k needs it; entry n stands for nothing
  // found. For "< $F" the entries 0 to 2 are all 2, the position of the $.
  for (size_t k = n; k-- > 0;) next_kept[k] = skippable(s[k]) ? next_kept[k + 1] : k;
  size_t token_start = 0;  // start of the current run of non-blank characters
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c != '<' && c != '>' && c != '|') {
      if (is_ascii_ws(c) || c == '\v') token_start = i + 1;
      continue;
    }
    bool hit = false;
    // An operator, a $ and a name character need at least three bytes.
    if (n - i >= 3) {
      size_t j = next_kept[i];
      if (j + 1 < n && s[j] == '$' && is_name_start(s[j + 1])) hit = true;
    }
    if (!hit && i > 0) {
      // The last word before the operator, trailing blanks ignored.
      size_t end = i;
      while (end > 0 && (is_ascii_ws(s[end - 1]) || s[end - 1] == '\v')) --end;
      // If the operator touches the word, token_start already marks its beginning, and walking
      // back again for each operator of a long run would be quadratic. After blanks token_start
      // equals i, so the word is found by walking back: in "echo $HOME > out.txt" the > is at 11,
      // end is 10 and start becomes 5.
      size_t start = end == i ? token_start : end;
      if (end != i) {
        while (start > 0 && !(is_ascii_ws(s[start - 1]) || s[start - 1] == '\v')) --start;
      }
      std::string_view token = s.substr(start, end - start);
      if (token.size() >= 2 && token[0] == '$' && is_name_start(token[1])) hit = true;
    }
    if (hit) return notice("Command contains variables in dangerous contexts (redirections or pipes)");
  }
  return CheckVerdict::pass();
}

CheckVerdict validate_newlines(const ValidationContext& ctx) {
  // The parser knows which line breaks end a command (not those in quotes, comments or here-documents).
  if (ctx.ast) {
    if (ctx.ast->redirect_analysis.command_newline)
      return notice("Command contains newlines that could separate multiple commands");
    return CheckVerdict::pass();
  }
  std::string_view s = ctx.quotes.outside_quotes;
  if (s.find_first_of("\n\r") == std::string_view::npos) return CheckVerdict::pass();
  // Text follows a line break when a non-blank character stands after it: compare with the end of
  // the text without its trailing white space.
  std::string_view trimmed = utf8::trim_white_space(s);
  // The pointer difference needs trimmed to be a view into s. Empty text is handled apart so that
  // its pointer is not used.
  const size_t content_end = trimmed.empty() ? 0 : static_cast<size_t>(trimmed.data() - s.data()) + trimmed.size();
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] != '\n' && s[k] != '\r') continue;
    if (k + 1 >= content_end) break;
    // A backslash joins the lines only if it stands alone, first in the text or after a blank. "ls
    // \" before the break passes; "ls\" warns, since s[k - 2] is then the "s".
    bool continuation = k >= 1 && s[k - 1] == '\\' && (k == 1 || is_ascii_ws(s[k - 2]));
    if (!continuation) return notice("Command contains newlines that could separate multiple commands");
  }
  return CheckVerdict::pass();
}

CheckVerdict validate_ifs_injection(const ValidationContext& ctx) {
  // The closing brace is not part of the pattern, so forms such as "${IFS:0:1}" match too. Quotes
  // make no difference in the raw text.
  if (ctx.raw.find("$IFS") != std::string_view::npos || ctx.raw.find("${IFS") != std::string_view::npos)
    return notice("Command contains IFS variable usage which could bypass security validation");
  return CheckVerdict::pass();
}

CheckVerdict validate_proc_environ(const ValidationContext& ctx) {
  size_t p = ctx.raw.find("/proc/");
  // The second search starts behind the slash that ends "/proc/", so something must stand between:
  // "/proc/self/environ" matches, "/proc/environ" does not.
  if (p != std::string_view::npos && ctx.raw.find("/environ", p + 6) != std::string_view::npos)
    return notice("Command accesses /proc/*/environ which could expose sensitive environment variables");
  return CheckVerdict::pass();
}

CheckVerdict validate_redirections(const ValidationContext& ctx) {
  std::string_view s = ctx.quotes.outside_quotes;
  // Input is tested first, so a command with both kinds reports only the input one; a
  // here-document operator also counts as input.
  if (s.find('<') != std::string_view::npos)
    return notice("Command contains input redirection (<) which could read sensitive files");
  if (s.find('>') != std::string_view::npos)
    return notice("Command contains output redirection (>) which could write to arbitrary files");
  return CheckVerdict::pass();
}

CheckVerdict validate_backslash_escaped_whitespace(const ValidationContext& ctx) {
  if (scan_escapes(ctx.raw, [](char next) { return next == ' ' || next == '\t'; }))
    return notice("Command contains backslash-escaped whitespace that could alter command parsing");
  return CheckVerdict::pass();
}

CheckVerdict validate_backslash_escaped_operators_with_ast(const ValidationContext& ctx) {
  // A tree without operators settles the matter, so "echo a \; b" passes. Without a tree the text
  // is scanned, as nothing rules operators out.
  if (ctx.ast && !ctx.ast->has_operators) return CheckVerdict::pass();
  if (scan_escapes(ctx.raw, [](char n) { return n == '&' || n == ';' || n == '<' || n == '>' || n == '|'; }))
    return notice("Command contains a backslash before a shell operator which can hide command structure");
  return CheckVerdict::pass();
}

CheckVerdict validate_unicode_whitespace(const ValidationContext& ctx) {
  static constexpr std::string_view spaces[] = {"\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                                "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                                "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                                "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                                "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  // Searched before the invisible characters, so a command with both gets the white space message.
  for (std::string_view sp : spaces)
    if (ctx.raw.find(sp) != std::string_view::npos)
      return notice("Command contains Unicode whitespace characters that could cause parsing inconsistencies");
  // Invisible and direction-changing characters make the text shown differ from the text run:
  // U+200B-200F, U+202A-202E, U+2060-2064, U+2066-2069, U+061C.
  static constexpr std::string_view invisible[] = {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x80\x8E",
                                                   "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC",
                                                   "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA0", "\xE2\x81\xA1",
                                                   "\xE2\x81\xA2", "\xE2\x81\xA3", "\xE2\x81\xA4", "\xE2\x81\xA6",
                                                   "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xD8\x9C"};
  for (std::string_view ch : invisible)
    if (ctx.raw.find(ch) != std::string_view::npos)
      return notice("Command contains invisible or text-direction characters that can hide what it runs");
  return CheckVerdict::pass();
}

CheckVerdict validate_brace_expansion(const ValidationContext& ctx) {
  std::string_view s = ctx.quotes.outside_quotes;
  // Each unescaped "{" is matched with the unescaped "}" that closes it (braces between them nest);
  // the stack gives the same pairs as a forward search from every "{", in one pass.
  std::vector<bool> open_has_list;  // per open brace: a "," or ".." directly inside it
  size_t backslashes = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An odd run of backslashes just before the brace escapes it; in an even run they escape each
    // other and the brace counts.
    bool escaped = backslashes % 2 == 1;
    backslashes = c == '\\' ? backslashes + 1 : 0;
    if (escaped && (c == '{' || c == '}')) continue;
    if (c == '{') {
      open_has_list.push_back(false);
    } else if (c == '}') {
      if (open_has_list.empty()) continue;
      bool found = open_has_list.back();
      // A pair without a list is dropped and leaves the outer brace's mark as it was, so "{a}"
      // passes, while "{x{a}y,z}" warns at the last brace. An opening brace that is never closed,
      // as in "{a,b", reports nothing.
      open_has_list.pop_back();
      if (found) return notice("Command contains brace expansion that could alter command parsing");
    } else if (!open_has_list.empty() && (c == ',' || (c == '.' && i + 1 < s.size() && s[i + 1] == '.'))) {
      open_has_list.back() = true;
    }
  }
  return CheckVerdict::pass();
}

CheckVerdict validate_zsh_dangerous_commands(const ValidationContext& ctx) {
  std::string_view s = ctx.normalized;
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t n = utf8::white_space_at(s.substr(i))) {
      i += n;
      continue;
    }
    size_t e = i;
    while (e < s.size() && !utf8::white_space_at(s.substr(e))) ++e;
    words.push_back(s.substr(i, e - i));
    i = e;
  }
  // Only the first word after these prefixes is compared with the list: "command zpty x" is judged
  // by "zpty", but "echo zpty" passes.
  size_t k = 0;
  while (k < words.size() &&
         (words[k] == "noglob" || words[k] == "nocorrect" || words[k] == "command" || words[k] == "builtin"))
    ++k;
  if (k >= words.size()) return CheckVerdict::pass();
  std::string_view w = words[k];
  static constexpr std::string_view zsh[] = {"zmodload", "emulate",  "sysopen",  "sysread",  "syswrite", "sysseek",
                                             "zpty",     "ztcp",     "zsocket",  "zf_rm",    "zf_mv",    "zf_ln",
                                             "zf_chmod", "zf_chown", "zf_mkdir", "zf_rmdir", "zf_chgrp"};
  for (std::string_view z : zsh)
    if (w == z) return notice("Command uses Zsh-specific '" + std::string(w) + "' which can bypass security checks");
  // The "-e" may stand anywhere in the text, not just right after fc.
  if (w == "fc" && s.find("-e") != std::string_view::npos)
    return notice("Command uses 'fc -e' which can execute arbitrary commands via editor");
  return CheckVerdict::pass();
}

CheckVerdict validate_eval(const ValidationContext& ctx) {
  std::string_view s = ctx.raw;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      ++i;
      continue;
    }
    // Quoted parts are jumped over, so "eval" inside them is not reported. A quote that never
    // closes ends the scan.
    if (c == '\'') {
      size_t q = s.find('\'', i + 1);
      if (q == std::string_view::npos) break;
      i = q;
      continue;
    }
    if (c == '"') {
      size_t k = i + 1;
      while (k < s.size() && s[k] != '"') k += (s[k] == '\\') ? 2 : 1;
      if (k >= s.size()) break;
      i = k;
      continue;
    }
    if (s.substr(i).starts_with("eval")) {
      // An underscore is accepted before the word but not after it, so "my_eval x" warns and
      // "eval_x" passes. "evaluate" passes because a letter follows the fourth byte.
      bool before_ok = i == 0 || !is_latin1_alnum(static_cast<unsigned char>(s[i - 1]));
      bool after_ok = i + 4 >= s.size() || (!is_latin1_alnum(static_cast<unsigned char>(s[i + 4])) && s[i + 4] != '_');
      if (before_ok && after_ok) return notice("eval keyword detected — commands may be constructed dynamically");
    }
  }
  return CheckVerdict::pass();
}

const std::array<ValidatorRow, 18>& validator_table() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The size is fixed: with fewer rows than 18 the last ones would hold null function pointers, so
  // change it here and in the header together. The newline and redirection kinds matter to
  // effective_warning(), which can drop those warnings.
  static const std::array<ValidatorRow, 18> table = {{
      {validate_control_characters, kOtherWarning},
      {validate_ast_parse_errors, kOtherWarning},
      {validate_incomplete_commands, kOtherWarning},
      {validate_ansi_c_quoting, kOtherWarning},
      {validate_dangerous_patterns, kOtherWarning},
      {validate_ast_dangerous_patterns, kOtherWarning},
      {validate_ast_compound_structure, kOtherWarning},
      {validate_dangerous_variables, kOtherWarning},
      {validate_newlines, kNewlineWarning},
      {validate_ifs_injection, kOtherWarning},
      {validate_proc_environ, kOtherWarning},
      {validate_redirections, kRedirectionWarning},
      {validate_backslash_escaped_whitespace, kOtherWarning},
      {validate_backslash_escaped_operators_with_ast, kOtherWarning},
      {validate_unicode_whitespace, kOtherWarning},
      {validate_brace_expansion, kOtherWarning},
      {validate_zsh_dangerous_commands, kOtherWarning},
      {validate_eval, kOtherWarning},
  }};
  return table;
}

}  // namespace lumadrift::agent::bash_security
