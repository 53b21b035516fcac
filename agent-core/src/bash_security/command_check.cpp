/*
 * Judges one shell command without running it and gives a block, a warning or a pass.
 * check_command_inner first lets hard_blocks look at the raw text, the wrapper-stripped text and
 * the simple commands; code handed to a shell as text goes through nested_block and
 * structural_block, which call each other. If nothing blocks, the syntax tree and the quote-free
 * texts fill a ValidationContext, and the validator rows run on it in table order. The first
 * blocking row ends the run, while warnings are collected.
 */
#include "agent-core/src/bash_security/command_check.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "agent-core/src/bash_ast/parse_tree.h"
#include "agent-core/src/bash_ast/shell_words.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/simple_command.h"
#include "agent-core/src/bash_security/validators.h"
#include "agent-core/src/text/unicode_case.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::bash_security {

bool is_disk_device(std::string_view w) {
  // A name under /dev/ counts as a disk unless it is listed here, so an unknown device is treated
  // as one: /dev/sda gives true, while /dev/null, /dev/fd/3 and /dev/pts/0 give false.
  if (!w.starts_with("/dev/")) return false;
  std::string_view name = w.substr(5);
  static constexpr std::string_view harmless[] = {"null", "zero", "stdout", "stderr", "stdin",
                                                  "tty",  "full", "random", "urandom"};
  for (auto h : harmless)
    if (name == h) return false;
  return !name.starts_with("fd/") && !name.starts_with("pts/");
}

namespace {

// Looks at the first occurrence alone, which must end the text or be followed by a delimiter: "rm
// -rf /" hits in "rm -rf /; ls" but not in "rm -rf /tmp". For "rm -rf /tmp; rm -rf /" the result
// is false on the whole line, and hard_blocks gets its hit from the second simple command.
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
  // Set even though a hard block returns before ctx.ast is filled, so parsed does not tell that
  // the analysis ran.
  c.parsed = true;
  return c;
}

// The simple command as bash reads its words (quotes and escapes removed), so "rm -rf '/'" is
// judged like "rm -rf /".
std::string read_form(const SimpleCommand& sc) {
  std::string out = sc.program.value_or("");
  for (const auto& token : sc.args) {
    out += ' ';
    // A quoted word that holds blanks stays as written: `echo "rm -rf /"` prints, it deletes nothing.
    bool keep_raw = !token.literal || token.literal->find_first_of(" \t\n") != std::string::npos;
    out += keep_raw ? token.raw : *token.literal;
  }
  return out;
}

// "/", "//", "/*", "/.", "/./", "/..": the root whatever its spelling.
bool is_root(const std::string& w) {
  if (w.empty() || w[0] != '/') return false;
  std::string t = w;
  for (;;) {
    size_t before = t.size();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    if (t.ends_with("/*") || t.ends_with("/."))
      t.resize(t.size() - 1);
    else if (t.ends_with("/.."))
      t.resize(t.size() - 2);
    if (t.size() == before) break;
  }
  return t.find_first_not_of('/') == std::string::npos;
}

// Finds the letter anywhere in a cluster, so 'r' is seen in both "-rf" and "-fr". Case counts,
// which is why the rm rule asks for 'r' and 'R'. After "--" only operands follow, hence the early
// false, and words without a literal value are passed over.
bool has_letter_option(const SimpleCommand& sc, char letter, std::string_view long_name) {
  for (const auto& a : sc.args) {
    if (!a.literal) continue;
    const std::string& v = *a.literal;
    if (v == "--") return false;
    if (v == long_name) return true;
    if (v.size() > 1 && v[0] == '-' && v[1] != '-' && v.find(letter) != std::string::npos) return true;
  }
  return false;
}

// Unlike has_letter_option, this keeps a word that has no literal value, in its raw spelling.
// Words with a leading dash are dropped until "--" is seen, and a lone "-" stays an operand.
std::vector<std::string> literal_operands(const SimpleCommand& sc) {
  std::vector<std::string> out;
  bool only = false;
  for (const auto& a : sc.args) {
    std::string v = a.literal ? *a.literal : a.raw;
    if (!only && v == "--") {
      only = true;
      continue;
    }
    if (!only && v.size() > 1 && v[0] == '-') continue;
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::string> structural_block(const SimpleCommand& sc, int depth);

// Shell code handed over as text ("sh -c '...'", "eval ...") is judged like the line itself.
std::optional<std::string> nested_block(std::string_view code, int depth) {
  // Ends the recursion. structural_block called from hard_blocks starts at depth 0, so four layers
  // of handed-over code are read; text piped into a shell starts at 1 and gets three.
  if (depth > 3) return std::nullopt;
  // Handed-over code is held against the fixed rows, whichever HardBlock the caller passed to
  // check_command_inner.
  if (auto m = check_dangerous(code)) return m;
  // Held here: the parses of the nested codes judged below can push this line out of the cache.
  const auto line = command_line(code);
  for (const auto& at : line->commands)
    if (auto m = structural_block(at.command, depth + 1)) return m;
  return std::nullopt;
}

std::optional<std::string> structural_block(const SimpleCommand& sc, int depth) {
  // Without a readable program name there is no rule to choose, so the command passes this stage.
  if (!sc.program || sc.program_unreadable) return std::nullopt;
  const std::string base = sc.base_name();
  const auto operands = literal_operands(sc);
  auto any_root = [&] { return std::any_of(operands.begin(), operands.end(), is_root); };
  if (base == "rm" || base == "srm") {
    if (has_letter_option(sc, 'r', "--recursive") || has_letter_option(sc, 'R', "--recursive")) {
      if (any_root()) return "Blocked: recursive deletion of root filesystem";
    }
  } else if (base == "find") {
    // A search from the root is not blocked by itself: "find / -name x" passes here and "find /
    // -delete" does not. An action starting with -exec or -ok counts as a deletion whatever it
    // runs, and the prefix test takes in -execdir and -okdir.
    bool deletes = false;
    for (const auto& a : sc.args)
      if (a.literal && (*a.literal == "-delete" || a.literal->starts_with("-exec") || a.literal->starts_with("-ok")))
        deletes = true;
    if (deletes && !sc.args.empty() && is_root(SimpleCommand::value(sc.args.front())))
      return "Blocked: recursive deletion of root filesystem";
  } else if (base == "chmod" || base == "chown" || base == "chgrp") {
    if (has_letter_option(sc, 'R', "--recursive") && any_root()) return "Blocked: recursive permission change on root";
  } else if (base.starts_with("mkfs") || base == "mke2fs" || base == "mkswap" || base == "wipefs" ||
             base == "mkdosfs" || base == "mkntfs") {
    return "Blocked: filesystem formatting command";
  } else if (base == "dd") {
    // dd names its output in an of= operand, so "of=/dev/sda" is cut after three characters and
    // "/dev/sda" is tested.
    for (const auto& a : sc.args)
      if (a.literal && a.literal->starts_with("of=") && is_disk_device(a.literal->substr(3)))
        return "Blocked: direct write to block device";
  } else if (base == "shred" || base == "blkdiscard" || base == "sgdisk" || base == "sfdisk" || base == "fdisk" ||
             base == "parted") {
    for (const auto& o : operands)
      if (is_disk_device(o)) return "Blocked: direct write to block device";
  } else if (auto handed = handed_code(sc)) {
    // An unreadable part is judged as written: "eval rm -rf / $x" is still a root deletion.
    if (base == "eval" || handed->readable)
      if (auto m = nested_block(handed->code, depth)) return m;
  }
  return std::nullopt;
}

// A shell that reads its commands from a pipe: what the line prints may be what it runs.
bool shell_reads_stdin(const SimpleCommand& sc) {
  if (!sc.program || !is_shell(sc.base_name())) return false;
  // The first word that is no option is a script to run, so "sh x.sh" does not read commands from
  // the pipe, while "sh" and "sh -x" do. A 'c' in a short cluster means that the code is an
  // argument; long options such as "--norc" are exempt from that test.
  for (const auto& a : sc.args) {
    const std::string& v = SimpleCommand::value(a);
    if (v == "-s") return true;
    if (!v.starts_with("-")) return false;
    if (v.find('c') != std::string::npos && !v.starts_with("--")) return false;
  }
  return true;
}

// A function that calls itself more than once on one line: ":(){ :|:& };:" in any spelling.
bool fork_bomb(std::string_view command, const CommandLine& line) {
  // The keys are views of names held by line, which must outlive this map.
  std::unordered_map<std::string_view, int> calls;
  for (const auto& at : line.commands)
    if (at.command.program && !at.command.program_unreadable) ++calls[*at.command.program];
  std::string compact;
  for (char c : command)
    if (c != ' ' && c != '\t' && c != '\n') compact += c;
  // In ":(){ :|:& };:" the name ":" is called twice in the body and once after it, which makes
  // three, and the text without white space contains ":()". Dropping the white space lets "f () {"
  // and "f(){" match alike.
  for (const auto& [name, count] : calls) {
    if (count < 3) continue;
    if (compact.find(std::string(name) + "()") != std::string::npos ||
        compact.find("function" + std::string(name)) != std::string::npos)
      return true;
  }
  return false;
}

std::optional<std::string> hard_blocks(std::string_view command, HardBlock hard_block) {
  // The order of the stages decides the message: a hit on the raw text is reported bare, and the
  // later stages add the form in which they found it.
  if (auto m = hard_block(command)) return *m;
  std::string_view normalized = strip_safe_wrappers(command);
  // Trimming alone can make the two differ. With a no-break space after "rm -rf /" the raw text
  // has no delimiter there, and the hit comes only from the trimmed form.
  if (normalized != command) {
    if (auto m = hard_block(normalized))
      return fmt::format("{} (after normalizing wrappers: {})", *m, truncate_for_log(normalized));
  }
  auto line = command_line(command);
  bool stdin_shell = false;
  // The shell normally stands after the command that prints, so this needs its own pass before the
  // commands are judged. A shell anywhere on the line counts, not just one in the same pipeline.
  for (const auto& at : line->commands) stdin_shell = stdin_shell || shell_reads_stdin(at.command);
  for (const auto& at : line->commands) {
    const SimpleCommand& sc = at.command;
    std::string read = read_form(sc);
    if (auto m = hard_block(read)) return fmt::format("{} (in subcommand: {})", *m, truncate_for_log(read));
    if (auto m = structural_block(sc, 0)) return fmt::format("{} (in subcommand: {})", *m, truncate_for_log(read));
    if (stdin_shell && sc.program && (sc.base_name() == "echo" || sc.base_name() == "printf")) {
      std::string printed;
      // The printed words are joined by single spaces and judged as code: for "echo rm -rf / | sh"
      // that gives "rm -rf /". Options of echo and the format of printf are taken as they stand.
      for (const auto& a : sc.args) printed += (printed.empty() ? "" : " ") + SimpleCommand::value(a);
      if (auto m = nested_block(printed, 1))
        return fmt::format("{} (piped into a shell: {})", *m, truncate_for_log(printed));
    }
  }
  if (fork_bomb(command, *line)) return std::string("Blocked: fork bomb detected");
  return std::nullopt;
}

void append_byte(std::string& out, unsigned char c) { append_utf8(out, c); }

}  // namespace

std::optional<std::string> check_dangerous(std::string_view text) {
  // The rows below must therefore be written in lower case: "RM -RF /" hits the first one, and the
  // chmod row has "-r" for the option bash knows as -R.
  std::string lower = unicode_lower(text);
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

// Fills two texts in one scan: outside_single loses what is in single quotes, outside_quotes also
// what is in double quotes, and the quote characters go into neither. For a "b" 'c' the first is
// "a b " and the second is "a" with two spaces. A quote left open runs to the end of the text.
QuoteExtracted extract_quotes(std::string_view s) {
  QuoteExtracted q;
  bool single = false, dbl = false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (single) {
      if (c == '\'') single = false;
      continue;
    }
    // The escaped byte is consumed together with its backslash, so an escaped quote does not
    // switch the state. The single-quote case has to come first, because a backslash has no effect
    // there.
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

namespace {

QuoteExtracted quotes_from_tree(std::string_view s, const bash_ast::AstAnalysis& ast) {
  // 0 outside, 1 a quote character (dropped from both), 2 inside single quotes or a comment (dropped
  // from both), 3 inside double quotes (dropped from the second).
  std::vector<uint8_t> mark(s.size(), 0);
  auto fill = [&](size_t from, size_t to, uint8_t m) {
    for (size_t i = from; i < to && i < s.size(); ++i)
      if (mark[i] == 0 || m == 2) mark[i] = std::max(mark[i], m);
  };
  for (const auto& sp : ast.double_quoted) {
    // A span can begin with the dollar sign of a $"..." string. The quote character is then one
    // byte further on, and the dollar sign itself is not marked by this span.
    size_t open = sp.start < s.size() && s[sp.start] == '$' ? sp.start + 1 : sp.start;
    fill(open + 1, sp.end > 0 ? sp.end - 1 : sp.end, 3);
    if (open < s.size()) mark[open] = std::max<uint8_t>(mark[open], 1);
    if (sp.end > open + 1 && sp.end - 1 < s.size()) mark[sp.end - 1] = std::max<uint8_t>(mark[sp.end - 1], 1);
  }
  for (const auto& sp : ast.single_quoted) {
    size_t open = sp.start < s.size() && s[sp.start] == '$' ? sp.start + 1 : sp.start;
    fill(open, sp.end, 2);
  }
  for (const auto& sp : ast.comments) fill(sp.start, sp.end, 2);
  QuoteExtracted q;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (mark[i] == 1 || mark[i] == 2) continue;
    append_byte(q.outside_single, c);
    if (mark[i] == 0) append_byte(q.outside_quotes, c);
  }
  return q;
}

}  // namespace

CommandClassification check_command_inner(std::string_view command, HardBlock hard_block) {
  // The hard blocks' simple commands and the analysis read one tree.
  bash_ast::SharedParse one_parse(command);
  if (auto m = hard_blocks(command, hard_block)) return blocked(std::move(*m));

  ValidationContext ctx;
  if (!command.empty() && command.size() <= kMaxParsedCommandBytes) ctx.ast = bash_ast::analyze(command);
  // Quotes and comments as the parser reads them; the text scan only for what is too long to parse,
  // which is never allowed without the user anyway.
  ctx.quotes = ctx.ast ? quotes_from_tree(command, *ctx.ast) : extract_quotes(command);
  if (ctx.ast) {
    for (const auto& r : ctx.ast->redirect_analysis.redirects) {
      // Relies on the order of the redirect kinds: those up to kRedirectDupWord count as writes,
      // so a new kind has to go on the right side of it. Reading the target from the tree also
      // catches ">/dev/sdb", which the text row for "> /dev/sda" does not.
      bool writes = r.kind <= bash_ast::kRedirectDupWord;
      if (writes && r.target && is_disk_device(*r.target)) return blocked("Blocked: direct write to block device");
    }
  }
  ctx.raw = command;
  ctx.normalized = strip_safe_wrappers(command);

  CommandClassification out;
  if (ctx.ast) {
    out.redirect_analysis = ctx.ast->redirect_analysis;
    out.unreadable_command_name = ctx.ast->unreadable_command_name;
    out.has_syntax_errors = ctx.ast->has_errors;
  } else if (!command.empty()) {
    // Too long for the validators, but the write checks still need the redirections: read once
    // here, kept with the cached classification.
    if (auto long_tree = bash_ast::analyze(command)) out.redirect_analysis = long_tree->redirect_analysis;
  }
  out.parsed = ctx.ast.has_value();
  // Row order matters twice: the first block wins and discards the warnings gathered so far, and
  // the first warning supplies the text of the verdict.
  for (const ValidatorRow& row : validator_table()) {
    CheckVerdict v = row.run(ctx);
    if (v.is_block()) {
      out.verdict = std::move(v);
      out.warnings.clear();
      return out;
    }
    if (v.is_warn()) out.warnings.push_back({std::move(v.message), row.kind});
  }
  // Two warnings give the first message followed by "; (+1 more warning(s))", while out.warnings
  // keeps each message with its kind. With none, the verdict stays as CommandClassification
  // initializes it.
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
