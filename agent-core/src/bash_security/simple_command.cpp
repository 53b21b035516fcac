/*
 * Breaks a command line into its simple commands and answers what each one would run or change in
 * the shell. command_line gets the syntax tree from bash_ast, has simple_command strip the
 * prefixes from each command's words, and caches the result; the predicates then judge the
 * program's base name and its arguments. For a program word only the run can tell, handed_code
 * returns nothing and the builtin predicates return false, so a caller has to look at
 * program_unreadable itself, as may_change_shell does. The cache is the one state shared between
 * calls, and its mutex guards it.
 */
#include "agent-core/src/bash_security/simple_command.h"

#include <deque>
#include <mutex>

#include "agent-core/src/bash_ast/commands.h"
#include "agent-core/src/bash_security/command_text.h"

namespace lumadrift::agent::bash_security {
namespace {

using bash_ast::ShellToken;

// The name is what stands before the first "=": "FOO=a=b" gives FOO, while "=x", "1A=x" and
// "--opt=x" are refused. The output is written only on success, and a null pointer asks for the
// answer alone.
bool is_assignment(const std::string& w, std::string* name) {
  size_t eq = w.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; ++i) {
    char c = w[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  if (name) *name = w.substr(0, eq);
  return true;
}

// Looks at the first character only, so "5", "0.5s" and "2m" all pass.
bool is_duration(const std::string& w) { return !w.empty() && w[0] >= '0' && w[0] <= '9'; }

}  // namespace

std::string SimpleCommand::base_name() const {
  if (!program) return {};
  size_t slash = program->rfind('/');
  return slash == std::string::npos ? *program : program->substr(slash + 1);
}

SimpleCommand read_simple_command(std::string_view segment) {
  std::vector<ShellToken> tokens = bash_ast::tokenize_simple_command(segment);
  // Words only: redirections take their target word with them; parentheses are openers or closers.
  std::vector<ShellToken> words;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == ShellToken::Kind::Redirect) {
      // The extra step drops the target: "ls > out -l" leaves the words ls and -l.
      if (i + 1 < tokens.size() && tokens[i + 1].kind == ShellToken::Kind::Word) ++i;
      continue;
    }
    if (tokens[i].kind != ShellToken::Kind::Word) continue;
    words.push_back(std::move(tokens[i]));
  }
  return simple_command(std::move(words));
}

SimpleCommand simple_command(std::vector<ShellToken> words) {
  SimpleCommand out;
  size_t i = 0;
  // Past the end the answer is the same as for a word without a literal value, so callers may ask
  // for a word that is not there.
  auto literal = [&](size_t k) -> std::optional<std::string> {
    return k < words.size() ? words[k].literal : std::nullopt;
  };
  // Moves i past options, and past the following word for those listed: with "-n" listed, "-n 5
  // ls" leaves i at ls. It stops at a lone "-", at a word without a literal value, and just after
  // "--". A listed option that comes last leaves i one beyond the size, so later code must compare
  // with "<", not test for equality.
  auto skip_options = [&](std::initializer_list<std::string_view> with_value) {
    while (i < words.size()) {
      auto w = literal(i);
      if (!w || w->size() < 2 || (*w)[0] != '-') return;
      if (*w == "--") {
        ++i;
        return;
      }
      bool takes = false;
      for (auto v : with_value)
        if (*w == v) takes = true;
      i += takes ? 2 : 1;
    }
  };
  // Each turn strips one prefix and starts over, so prefixes can stack in any order: "nohup nice
  // -n 5 timeout 3 ls" reaches ls after three turns. Every branch that continues has advanced i,
  // which is what ends the loop.
  while (i < words.size()) {
    auto w = literal(i);
    std::string name;
    // An assignment whose value only the run can tell ("x=$(rm y) ls") is still an assignment: the
    // program is the word after it.
    if (!w && is_assignment(words[i].raw, &name)) {
      out.altered_environment = true;  // a value only the run can tell
      ++i;
      continue;
    }
    // Not an assignment and not readable: this word is the program, kept below as its raw text.
    if (!w) break;
    if (is_assignment(*w, &name)) {
      if (!is_safe_env_var(name)) out.altered_environment = true;
      ++i;
      continue;
    }
    if (*w == "{" || *w == "}" || *w == "!" || *w == "if" || *w == "then" || *w == "elif" || *w == "else" ||
        *w == "do" || *w == "while" || *w == "until" || *w == "noglob" || *w == "nocorrect" || *w == "builtin") {
      ++i;
      continue;
    }
    if (*w == "command") {
      ++i;
      skip_options({});
      continue;
    }
    if (*w == "exec") {
      ++i;
      size_t before = i;
      skip_options({"-a"});
      // Any option, or a bare "--", moves i and sets the flag; plain "exec ls" leaves it as it
      // was.
      if (i != before) out.altered_environment = true;
      continue;
    }
    if (*w == "env") {
      ++i;
      size_t before = i;
      skip_options({"-u", "--unset", "-C", "--chdir", "-S", "--split-string"});
      // Assignments after "env" are not options; the next turns of the loop judge them by name
      // like those in front.
      if (i != before) out.altered_environment = true;
      continue;
    }
    if (*w == "sudo" || *w == "doas") {
      ++i;
      out.altered_environment = true;
      skip_options({"-u", "-g", "-C", "-D", "-h", "-p", "-r", "-t", "-U"});
      continue;
    }
    if (*w == "nohup" || *w == "time") {
      ++i;
      skip_options({});
      continue;
    }
    if (*w == "nice") {
      ++i;
      skip_options({"-n", "--adjustment"});
      continue;
    }
    if (*w == "stdbuf") {
      ++i;
      skip_options({"-i", "-o", "-e"});
      continue;
    }
    if (*w == "timeout") {
      ++i;
      skip_options({"-s", "--signal", "-k", "--kill-after"});
      // The duration is an operand, so it is taken after the options: in "timeout -k 5 10 ls" the
      // 5 goes with -k, the 10 is dropped here and ls remains.
      if (auto d = literal(i); d && is_duration(*d)) ++i;
      continue;
    }
    break;
  }
  if (i < words.size()) {
    if (words[i].literal)
      out.program = *words[i].literal;
    else {
      out.program = words[i].raw;
      out.program_unreadable = true;
    }
    for (size_t k = i + 1; k < words.size(); ++k) out.args.push_back(std::move(words[k]));
  }
  return out;
}

bool is_shell(const std::string& base) {
  return base == "sh" || base == "bash" || base == "dash" || base == "zsh" || base == "ksh" || base == "mksh" ||
         base == "busybox" || base == "ash";
}

std::optional<HandedCode> handed_code(const SimpleCommand& sc) {
  if (!sc.program || sc.program_unreadable) return std::nullopt;
  const std::string base = sc.base_name();
  if (base == "eval") {
    HandedCode out;
    size_t k = 0;
    if (!sc.args.empty() && sc.args.front().literal == "--") k = 1;
    for (; k < sc.args.size(); ++k) {
      // One unreadable word marks the whole code, but the text is still joined in full, with raw
      // text for that word.
      out.readable = out.readable && sc.args[k].literal.has_value();
      if (!out.code.empty()) out.code += ' ';
      out.code += SimpleCommand::value(sc.args[k]);
    }
    return out;
  }
  if (base == "trap") {
    // "trap CODE SIGNAL...": the code runs when a signal comes or the shell exits.
    size_t k = 0;
    if (!sc.args.empty() && sc.args.front().literal == "--") k = 1;
    // Code needs a signal after it; a lone operand is not code to run.
    if (k + 1 >= sc.args.size()) return std::nullopt;
    const auto& code = sc.args[k];
    // "-" resets the signal, an empty word ignores it, and options such as "-p" only print.
    if (code.literal && (code.literal->starts_with("-") || code.literal->empty())) return std::nullopt;
    return HandedCode{SimpleCommand::value(code), code.literal.has_value()};
  }
  if (!is_shell(base)) return std::nullopt;
  // Stops one short of the end so that the word after the option exists. Letters may be bundled,
  // so "bash -lc ls" hands over ls, while long options such as "--rcfile" are passed over.
  for (size_t k = 0; k + 1 < sc.args.size(); ++k) {
    const auto& v = sc.args[k].literal;
    if (v && v->size() > 1 && (*v)[0] == '-' && (*v)[1] != '-' && v->find('c') != std::string::npos)
      return HandedCode{SimpleCommand::value(sc.args[k + 1]), sc.args[k + 1].literal.has_value()};
  }
  return std::nullopt;
}

namespace {

// A name the shell or the programs it starts read from the environment: written in capitals
// (PATH, IFS, BASH_ENV, LD_PRELOAD...).
bool environment_style(std::string_view name) {
  // One capital anywhere is enough.
  for (char c : name)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Read from the text, so a quoted or escaped form counts too: that only costs a question.
bool text_changes_shell(std::string_view text) {
  const bool arithmetic = text.find("((") != std::string_view::npos || text.find("$[") != std::string_view::npos;
  const bool conditional = text.find("[[") != std::string_view::npos;
  // "[[ x -eq 'a[$(cmd)]' ]]" and "(( 'a[$(cmd)]' ))" evaluate the subscript, substitution and all.
  // "[ -v 'a[$(cmd)]' ]" likewise; the parser reads "[ ... ]" as a test, not as a command.
  const bool tests_name = text.find('[') != std::string_view::npos &&
                          (text.find(" -v ") != std::string_view::npos || text.find(" -R ") != std::string_view::npos);
  // The substitution may stand anywhere in the text, not just inside the brackets: "[[ -f a ]] &&
  // echo $(date)" counts too.
  if ((arithmetic || conditional || tests_name) &&
      (text.find("$(") != std::string_view::npos || text.find('`') != std::string_view::npos))
    return true;
  for (size_t i = 0; i < text.size(); ++i) {
    // "${NAME:=value}", "${NAME=value}".
    if (text.substr(i).starts_with("${")) {
      // "${PATH:=x}" stops k at the colon and finds "=" behind it, so it counts; "${PATH:-x}" does
      // not, and neither does "${x:=y}", whose name has no capital.
      size_t k = i + 2;
      while (k < text.size() && name_char(text[k])) ++k;
      if (k > i + 2 && environment_style(text.substr(i + 2, k - i - 2)) && k < text.size() &&
          (text[k] == '=' || (text[k] == ':' && k + 1 < text.size() && text[k + 1] == '=')))
        return true;
    }
    // "NAME=", "NAME+=", "NAME++" inside arithmetic.
    if (arithmetic && text[i] >= 'A' && text[i] <= 'Z' && (i == 0 || !name_char(text[i - 1]))) {
      size_t k = i;
      while (k < text.size() && name_char(text[k])) ++k;
      while (k < text.size() && text[k] == ' ') ++k;
      // May be shorter than three characters at the end of the text, hence the size test before
      // op[1]. "((PATH += 1))" yields "+= " and counts; "((PATH == 1))" yields "== " and does not.
      std::string_view op = text.substr(k, 3);
      const bool assigns =
          (op.starts_with("=") && !op.starts_with("==")) || op.starts_with("++") || op.starts_with("--") ||
          op.starts_with("<<=") || op.starts_with(">>=") ||
          (op.size() >= 2 && op[1] == '=' && std::string_view("+-*/%&^|").find(op[0]) != std::string_view::npos);
      if (assigns) return true;
    }
  }
  return false;
}

}  // namespace

bool changes_shell_state(const SimpleCommand& sc) {
  if (!sc.program || sc.program_unreadable) return false;
  static constexpr std::string_view builtins[] = {"export", "declare", "typeset", "local",     "readonly", "set",
                                                  "shopt",  "trap",    "enable",  "hash",      "alias",    "unalias",
                                                  "read",   "getopts", "mapfile", "readarray", "let",      "unset",
                                                  "source", ".",       "eval",    "exec",      "complete", "compgen",
                                                  "bind",   "fc",      "builtin"};
  const std::string base = sc.base_name();
  for (auto b : builtins)
    if (base == b) return true;
  // "printf -v NAME" assigns, and evaluates a subscript in NAME; "wait -p NAME" assigns.
  if (base == "printf" || base == "wait") {
    for (const auto& a : sc.args) {
      // A word only the run can tell may turn out to be the option itself.
      if (!a.literal) return true;
      // Options end here, so in "printf '%s' -v" the last word is plain data.
      if (*a.literal == "--" || !a.literal->starts_with("-")) break;
      if (a.literal->find(base == "printf" ? 'v' : 'p') != std::string::npos) return true;
    }
  }
  return false;
}

bool evaluates_subscripts(const SimpleCommand& sc) {
  if (!sc.program || sc.program_unreadable) return false;
  const std::string base = sc.base_name();
  if (base != "test" && base != "[") return false;
  // An unreadable operand counts as well, since it could become "-v" or "-R" at run time.
  for (const auto& a : sc.args)
    if (!a.literal || *a.literal == "-v" || *a.literal == "-R") return true;
  return false;
}

bool may_change_shell(std::string_view command) {
  auto line = command_line(command);
  if (!line->parsed || line->has_errors || line->changes_shell) return true;
  for (const auto& at : line->commands) {
    // Only the checks on single commands skip nested ones; the flags tested above cover the whole
    // line.
    if (at.nested) continue;
    const SimpleCommand& sc = at.command;
    if (!sc.program || sc.program_unreadable || changes_shell_state(sc)) return true;
  }
  return false;
}

std::shared_ptr<const CommandLine> command_line(std::string_view command) {
  struct Cache {
    std::mutex mutex;
    std::deque<std::pair<std::string, std::shared_ptr<const CommandLine>>> entries;
  };
  static Cache* const cache = new Cache();  // immortal: worker threads may read during exit
  {
    // Held for the lookup only, so parsing does not block other threads. Two threads that miss on
    // the same text both parse it and both add an entry, which costs a slot but gives equal
    // answers.
    std::lock_guard lock(cache->mutex);
    for (const auto& [text, line] : cache->entries)
      if (text == command) return line;
  }
  auto line = std::make_shared<CommandLine>();
  // A text that yields no tree is cached too, with parsed left false and no commands.
  if (auto list = bash_ast::list_commands(command)) {
    line->parsed = true;
    line->has_errors = list->has_errors;
    line->changes_shell = list->defines_function || text_changes_shell(command);
    for (const auto& name : list->loop_variables)
      if (environment_style(name)) line->changes_shell = true;
    line->commands.reserve(list->commands.size());
    for (auto& c : list->commands)
      line->commands.push_back({simple_command(std::move(c.words)), c.offset, c.end, c.nested, c.loop_start});
  }
  std::lock_guard lock(cache->mutex);
  // The entry added first goes first, however often it was hit; dropping before adding keeps the
  // count at eight or fewer.
  if (cache->entries.size() >= 8) cache->entries.pop_front();
  cache->entries.emplace_back(std::string(command), line);
  return line;
}

}  // namespace lumadrift::agent::bash_security
