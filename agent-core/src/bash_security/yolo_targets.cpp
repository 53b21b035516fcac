#include "agent-core/src/bash_security/yolo_targets.h"

#include <cctype>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/command_check.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/kernel_paths.h"
#include "agent-core/src/bash_security/simple_command.h"
#include "agent-core/src/bash_security/write_targets.h"

namespace lumadrift::agent::bash_security {
namespace {

namespace fs = std::filesystem;

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// One word after expansion: its text, and whether it held a pattern (then the text is the folder the
// pattern matches in, the way the deletion checks judge a pattern).
struct Expanded {
  std::string text;
  bool pattern = false;
};

// The values the line gives its variables. A name given two different values is unknown.
class Variables {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    auto [it, fresh] = values_.emplace(name, value);
    if (!fresh && it->second != value) it->second = std::nullopt;
  }
  // Present and known; nothing for an unknown value; `unset` when the line never sets it.
  std::optional<std::string> get(const std::string& name, bool& unset) const {
    auto it = values_.find(name);
    unset = it == values_.end();
    return unset ? std::nullopt : it->second;
  }

 private:
  std::map<std::string, std::optional<std::string>> values_;
};

// "{a,b}c" -> "ac", "bc" (outside quotes, one group at a time); a word without a group is itself.
std::vector<std::string> expand_braces(const std::string& word, int depth = 0) {
  char quote = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c == '\\' && quote != '\'') {
      ++i;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (c == '$' && i + 1 < word.size() && word[i + 1] == '{') {
      // A parameter, not a group: skip to its end.
      size_t close = word.find('}', i);
      if (close == std::string::npos) return {word};
      i = close;
      continue;
    }
    if (c != '{') continue;
    int level = 0;
    std::vector<std::string> parts;
    size_t part_start = i + 1;
    for (size_t k = i; k < word.size(); ++k) {
      if (word[k] == '{') ++level;
      if (word[k] == ',' && level == 1) {
        parts.push_back(word.substr(part_start, k - part_start));
        part_start = k + 1;
      }
      if (word[k] == '}' && --level == 0) {
        if (parts.empty()) break;  // "{x}" is no group
        parts.push_back(word.substr(part_start, k - part_start));
        std::vector<std::string> out;
        for (const auto& p : parts)
          for (auto& e : expand_braces(word.substr(0, i) + p + word.substr(k + 1), depth + 1))
            out.push_back(std::move(e));
        return depth > 8 ? std::vector<std::string>{word} : out;
      }
    }
  }
  return {word};
}

// Quotes, escapes, "~" and the parameters whose values are known; nothing when only the run can
// tell (a substitution, a positional parameter, a variable the line does not set).
std::optional<Expanded> expand_word(const std::string& word, const Variables& vars) {
  Expanded out;
  size_t first_glob = std::string::npos;
  char quote = 0;
  size_t i = 0;
  if (word == "~" || word.starts_with("~/")) {
    auto home = path_policy::home_dir();
    if (!home) return std::nullopt;
    out.text = home->string();
    i = 1;
  } else if (word.starts_with("~")) {
    return std::nullopt;  // "~user", "~+", "~-"
  }
  for (; i < word.size(); ++i) {
    char c = word[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out.text += c;
      continue;
    }
    if (c == '\\') {
      if (i + 1 < word.size()) out.text += word[++i];
      continue;
    }
    if (c == '`') return std::nullopt;
    if (c == '"') {
      quote = quote == '"' ? 0 : '"';
      continue;
    }
    if (c == '\'' && !quote) {
      quote = '\'';
      continue;
    }
    if (c == '$') {
      if (i + 1 >= word.size()) {
        out.text += c;
        continue;
      }
      std::string name;
      std::optional<std::string> fallback;
      if (word[i + 1] == '{') {
        size_t close = word.find('}', i);
        if (close == std::string::npos) return std::nullopt;
        std::string inner = word.substr(i + 2, close - i - 2);
        size_t k = 0;
        while (k < inner.size() && name_char(inner[k])) ++k;
        name = inner.substr(0, k);
        std::string rest = inner.substr(k);
        if (name.empty() || !name_start(name[0])) return std::nullopt;
        for (std::string_view op : {":-", "-", ":=", "="}) {
          if (rest.starts_with(op)) {
            auto inner_value = expand_word(rest.substr(op.size()), vars);
            if (!inner_value) return std::nullopt;
            fallback = inner_value->text;
            rest.clear();
            break;
          }
        }
        if (!rest.empty()) return std::nullopt;  // other operations: only the run can tell
        i = close;
      } else if (name_start(word[i + 1])) {
        size_t k = i + 1;
        while (k < word.size() && name_char(word[k])) ++k;
        name = word.substr(i + 1, k - i - 1);
        i = k - 1;
      } else {
        return std::nullopt;  // "$(...)", "$1", "$@", "$$"
      }
      bool unset = false;
      auto value = vars.get(name, unset);
      if (!unset && !value) return std::nullopt;
      if (value && !value->empty())
        out.text += *value;
      else if (fallback)
        out.text += *fallback;
      else if (!value)
        return std::nullopt;
      continue;
    }
    if (!quote && (c == '*' || c == '?' || c == '[') && first_glob == std::string::npos) first_glob = out.text.size();
    out.text += c;
  }
  if (quote) return std::nullopt;
  if (first_glob != std::string::npos) {
    size_t slash = out.text.rfind('/', first_glob);
    out.text = slash == std::string::npos ? "." : out.text.substr(0, slash + 1);
    out.pattern = true;
  }
  return out;
}

std::optional<std::vector<Expanded>> expand_all(const std::string& word, const Variables& vars) {
  std::vector<Expanded> out;
  for (const auto& piece : expand_braces(word)) {
    auto e = expand_word(piece, vars);
    if (!e) return std::nullopt;
    out.push_back(std::move(*e));
  }
  return out;
}

// The root, a folder that holds the home folder or a system folder, or one of those folders.
bool vital(const fs::path& path) {
  static const fs::path system[] = {"/bin",  "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/opt", "/proc",
                                    "/root", "/sbin", "/srv", "/sys", "/usr", "/var",   "/home",  "/snap"};
  auto holds = [](const fs::path& folder, const fs::path& inner) {
    auto f = folder.begin(), i = inner.begin();
    for (; f != folder.end(); ++f, ++i) {
      if (f->empty()) continue;
      if (i == inner.end() || *f != *i) return false;
    }
    return true;
  };
  std::vector<fs::path> forms{path_policy::normalize_path(path)};
  forms.push_back(path_policy::resolve_physical(forms.front(), true));
  for (auto form : forms) {
    while (form.string().size() > 1 && form.string().back() == '/')
      form = form.string().substr(0, form.string().size() - 1);
    if (form == form.root_path()) return true;
    for (const auto& s : system)
      if (holds(form, s)) return true;
    if (auto home = path_policy::home_dir(); home && holds(form, path_policy::normalize_path(*home))) return true;
  }
  return false;
}

enum class Effect { None, Deletes, Moves, Truncates, Recursive };

Effect effect_of(const std::string& base) {
  if (base == "rm" || base == "srm" || base == "rmdir" || base == "unlink" || base == "shred") return Effect::Deletes;
  if (base == "mv") return Effect::Moves;
  if (base == "truncate" || base == "dd") return Effect::Truncates;
  if (base == "chmod" || base == "chown" || base == "chgrp" || base == "find") return Effect::Recursive;
  return Effect::None;
}

struct Words {
  std::string base;
  std::vector<std::string> args;  // as written
};

// The program and its words; a program word with a brace group ("{rm,-rf,/}") is expanded first.
std::optional<Words> words_of(const SimpleCommand& sc, const Variables& vars) {
  if (!sc.program) return std::nullopt;
  Words out;
  std::vector<std::string> all;
  if (sc.program->find('{') != std::string::npos && sc.program->find(',') != std::string::npos) {
    all = expand_braces(*sc.program);
  } else {
    all.push_back(*sc.program);
  }
  for (const auto& a : sc.args) all.push_back(a.raw);
  if (all.empty()) return std::nullopt;
  auto program = expand_word(all.front(), vars);
  if (!program) return std::nullopt;
  size_t slash = program->text.rfind('/');
  out.base = slash == std::string::npos ? program->text : program->text.substr(slash + 1);
  out.args.assign(all.begin() + 1, all.end());
  return out;
}

std::string blocked_target(std::string_view verb, const std::string& text) {
  return fmt::format("Blocked: {} {}, the root, a system folder or a folder holding the home folder", verb,
                     truncate_for_log(text));
}

// A decoder's output fed to a shell: what runs is hidden from every check.
bool decoded_into_shell(std::string_view command) {
  static constexpr std::string_view decoders[] = {"base64", "base32", "xxd",  "uudecode", "openssl", "rev",
                                                  "gunzip", "zcat",   "gzip", "bzcat",    "xzcat"};
  auto line = command_line(command);
  bool decoder = false;
  for (const auto& at : line->commands) {
    const SimpleCommand& sc = at.command;
    if (!sc.program) continue;
    const std::string base = sc.base_name();
    for (auto d : decoders)
      if (base == d) decoder = true;
    if (decoder && is_shell(base)) {
      bool reads_code_text = false;
      for (const auto& a : sc.args) {
        const std::string& v = SimpleCommand::value(a);
        if (!v.starts_with("-") || v == "-s") break;
        if (v.find('c') != std::string::npos) reads_code_text = true;
      }
      if (!reads_code_text) return true;
    }
  }
  return false;
}

// The text with every unquoted "$IFS" / "${IFS}" written as a blank; nothing when it holds none.
std::optional<std::string> split_at_ifs(std::string_view command) {
  std::string out;
  bool any = false;
  char quote = 0;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '\\' && quote != '\'' && i + 1 < command.size()) {
      out += c;
      out += command[++i];
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      continue;
    }
    if (c == '$') {
      std::string_view rest = command.substr(i);
      size_t len = rest.starts_with("${IFS}")                                             ? 6
                   : rest.starts_with("$IFS") && !(rest.size() > 4 && name_char(rest[4])) ? 4
                                                                                          : 0;
      if (len) {
        out += ' ';
        i += len - 1;
        any = true;
        continue;
      }
    }
    out += c;
  }
  if (!any) return std::nullopt;
  return out;
}

// Code handed to an interpreter on the command line ("python3 -c", "perl -e", "node -e") that
// names the root, a system folder or the home folder, or a protected file, together with a call
// that deletes, moves, overwrites or changes files: the interpreter's words hide what it does
// from every other check, and nobody can be asked.
std::optional<YoloRefusal> inline_code_refusal(const CommandLine& line, const std::optional<std::string>& dir,
                                               const Variables& vars) {
  static constexpr std::string_view interpreters[] = {"python", "python2", "python3", "perl", "ruby",
                                                      "node",   "deno",    "bun",     "php",  "lua"};
  static constexpr std::string_view changes[] = {"rmtree",  "remove", "unlink", "rmdir",    "rename", "replace",
                                                 "move",    "rm_",    "rm -",   "system",   "popen",  "exec",
                                                 "spawn",   "chmod",  "chown",  "truncate", "write",  "copy",
                                                 "symlink", "link",   "Remove", "delete",   "rm(",    "rmSync"};
  const path_policy::ReadClassifier classifier;
  for (const auto& at : line.commands) {
    const SimpleCommand& sc = at.command;
    if (!sc.program || sc.program_unreadable) continue;
    const std::string base = sc.base_name();
    bool interpreter = false;
    for (auto i : interpreters)
      if (base == i || (base.starts_with(i) && base.size() > i.size() &&
                        (std::isdigit(static_cast<unsigned char>(base[i.size()])) || base[i.size()] == '.')))
        interpreter = true;
    if (!interpreter) continue;
    for (size_t k = 0; k + 1 < sc.args.size(); ++k) {
      const std::string& v = SimpleCommand::value(sc.args[k]);
      const bool code_option =
          v.size() > 1 && v[0] == '-' && v[1] != '-' && v.find_first_of("ceEpx") != std::string::npos;
      if (!code_option && v != "--eval" && v != "--print") continue;
      // Code in double quotes is expanded first ("shutil.rmtree('$HOME')").
      const auto& word = sc.args[k + 1];
      std::string code = word.literal ? *word.literal : word.raw;
      if (!word.literal)
        if (auto e = expand_word(word.raw, vars); e && !e->pattern) code = e->text;
      bool changing = false;
      for (auto c : changes)
        if (code.find(c) != std::string::npos) changing = true;
      if (!changing) continue;
      // Every quoted text of the code is a path it may act on.
      for (size_t q = code.find_first_of("'\""); q != std::string::npos; q = code.find_first_of("'\"", q + 1)) {
        const char mark = code[q];
        const size_t end = code.find(mark, q + 1);
        if (end == std::string::npos) break;
        std::string text = code.substr(q + 1, end - q - 1);
        q = end;
        if (text.empty()) continue;
        // A text handed to a shell ("os.system", "popen", "exec"): judged as a command line of its own.
        if (text.find(' ') != std::string::npos) {
          if (auto m = check_dangerous(text)) return YoloRefusal{*m, std::nullopt};
          if (auto refusal = yolo_refusal(text, dir)) return refusal;
          continue;
        }
        if (text == "~" || text.starts_with("~/")) {
          auto home = path_policy::home_dir();
          if (!home) continue;
          text = home->string() + text.substr(1);
        }
        if (!text.starts_with("/")) continue;
        const fs::path path(text);
        if (vital(path)) return YoloRefusal{blocked_target(base + " changes", text), std::nullopt};
        if (auto refusal = path_policy::check_write(path)) return YoloRefusal{*refusal, std::nullopt};
        if (auto block = classifier.classify_write(path)) return YoloRefusal{"", block};
      }
    }
  }
  return std::nullopt;
}

// "{rm,-rf,/}" is no command to the parser; bash expands the braces into one. The line with every
// word's brace groups expanded, when it had any and no brace is left.
std::optional<std::string> brace_expanded_line(std::string_view command) {
  std::string expanded;
  bool grouped = false;
  size_t at = 0;
  while (at < command.size()) {
    size_t end = command.find_first_of(" \t\n", at);
    if (end == std::string_view::npos) end = command.size();
    const auto pieces = expand_braces(std::string(command.substr(at, end - at)));
    grouped = grouped || pieces.size() > 1;
    for (size_t k = 0; k < pieces.size(); ++k) expanded += (k ? " " : "") + pieces[k];
    if (end < command.size()) expanded += command[end];
    at = end + 1;
  }
  if (!grouped || expanded.find('{') != std::string::npos) return std::nullopt;
  return expanded;
}

// HOME, PWD and what the line's own assignments set. Assignments are words of their own command
// (no program), read from the line's text.
Variables line_variables(std::string_view command, const CommandLine& line, const std::optional<std::string>& dir) {
  Variables vars;
  if (auto home = path_policy::home_dir()) vars.set("HOME", home->string());
  if (dir) vars.set("PWD", *dir);
  for (const auto& at : line.commands) {
    if (at.command.program || at.end <= at.offset || at.end > command.size()) continue;
    std::string text(command.substr(at.offset, at.end - at.offset));
    if (text.find_first_of(" \t\n") != std::string::npos) continue;  // several: left unknown
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = text.substr(0, eq);
    bool ok = name_start(name[0]);
    for (char c : name) ok = ok && name_char(c);
    if (!ok) continue;
    auto value = expand_word(text.substr(eq + 1), vars);
    vars.set(name, value ? std::optional<std::string>(value->text) : std::nullopt);
  }
  return vars;
}

// A changing command's operands in order, options left out; "--" ends the options.
struct ChangeOperands {
  std::vector<std::string> operands;
  bool recursive = false;
  bool target_directory = false;  // the destination is named by -t
};

// Options of these programs that take the next word as their value.
bool takes_value(const std::string& base, const std::string& a) {
  return (base == "truncate" && (a == "-s" || a == "-r" || a == "--size" || a == "--reference")) ||
         (base == "mv" && (a == "-t" || a == "-S" || a == "--suffix")) || (base == "chown" && a == "--reference") ||
         (base == "shred" && (a == "-n" || a == "-s"));
}

ChangeOperands change_operands(const Words& words) {
  ChangeOperands out;
  bool only = false;
  for (size_t i = 0; i < words.args.size(); ++i) {
    const std::string& a = words.args[i];
    // "find" takes its starting points before the first primary.
    if (words.base == "find" && (a.starts_with("-") || a == "(" || a == "!")) break;
    if (!only && a == "--") {
      only = true;
      continue;
    }
    if (!only && a.size() > 1 && a[0] == '-') {
      if (a == "--recursive" || (a[1] != '-' && (a.find('r') != std::string::npos || a.find('R') != std::string::npos)))
        out.recursive = true;
      if (a == "-t" || a.starts_with("--target-directory")) out.target_directory = true;
      if (takes_value(words.base, a)) ++i;
      continue;
    }
    out.operands.push_back(a);
  }
  return out;
}

// The words a command changes; nothing when this use of the program changes none ("find" without
// a deleting primary, "chmod" without -R).
std::optional<std::vector<std::string>> changed_words(const Words& words, Effect effect) {
  ChangeOperands found = change_operands(words);
  std::vector<std::string>& operands = found.operands;
  if (words.base == "find") {
    bool deletes = false;
    for (const auto& a : words.args)
      if (a == "-delete" || a.starts_with("-exec") || a.starts_with("-ok")) deletes = true;
    if (!deletes) return std::nullopt;
    found.recursive = true;
  }
  if (effect == Effect::Recursive && !found.recursive) return std::nullopt;
  if (words.base == "chmod" && !operands.empty()) operands.erase(operands.begin());  // the mode
  if ((words.base == "chown" || words.base == "chgrp") && !operands.empty()) operands.erase(operands.begin());
  if (effect == Effect::Moves && !found.target_directory && operands.size() > 1)
    operands.pop_back();  // the destination
  if (words.base == "dd") {
    std::vector<std::string> outputs;
    for (const auto& o : operands)
      if (o.starts_with("of=")) outputs.push_back(o.substr(3));
    return outputs;
  }
  return std::move(operands);
}

std::string_view verb_of(Effect effect) {
  switch (effect) {
    case Effect::Moves: return "moves";
    case Effect::Truncates: return "overwrites";
    case Effect::Recursive: return "changes";
    case Effect::None:
    case Effect::Deletes: break;
  }
  return "deletes";
}

// Deletions, moves, truncations and recursive changes of the root, a system folder or a folder
// holding home, with the directory each command runs in followed through the line's "cd"s.
class ChangedTargets {
 public:
  ChangedTargets(const Variables& vars, const std::optional<std::string>& dir) : vars_(vars), cwd_(dir) {}

  std::optional<YoloRefusal> refusal(const CommandLine& line) {
    for (const auto& at : line.commands) {
      auto words = words_of(at.command, vars_);
      if (!words) continue;
      if (words->base == "cd" && !at.nested) {
        follow_cd(*words);
        continue;
      }
      const Effect effect = effect_of(words->base);
      if (effect == Effect::None) continue;
      const auto operands = changed_words(*words, effect);
      if (!operands) continue;
      for (const auto& operand : *operands)
        if (auto refusal = operand_refusal(*words, effect, operand)) return refusal;
    }
    return std::nullopt;
  }

 private:
  std::optional<fs::path> absolute(const std::string& text) const {
    if (text.starts_with("/")) return fs::path(text);
    if (!cwd_) return std::nullopt;
    return fs::path(*cwd_) / text;
  }

  void follow_cd(const Words& words) {
    std::optional<std::string> to;
    std::vector<std::string> operands;
    for (const auto& a : words.args)
      if (!a.starts_with("-")) operands.push_back(a);
    if (operands.empty()) {
      if (auto home = path_policy::home_dir()) to = home->string();
    } else if (auto e = expand_word(operands.front(), vars_); e && !e->pattern) {
      if (auto p = absolute(e->text)) to = path_policy::normalize_path(*p).string();
    }
    cwd_ = to;
  }

  std::optional<YoloRefusal> operand_refusal(const Words& words, Effect effect, const std::string& operand) const {
    const std::string_view verb = verb_of(effect);
    auto expanded = expand_all(operand, vars_);
    if (!expanded)
      return YoloRefusal{fmt::format("Blocked: {} {} a target only the run can tell ({}); in yolo mode such a "
                                     "target is refused",
                                     words.base, verb, truncate_for_log(operand)),
                         std::nullopt};
    for (const auto& e : *expanded) {
      auto path = absolute(e.text);
      if (!path)
        return YoloRefusal{fmt::format("Blocked: {} {} a target in a folder only the run can tell ({}); in yolo "
                                       "mode such a target is refused",
                                       words.base, verb, truncate_for_log(operand)),
                           std::nullopt};
      if (effect == Effect::Truncates || words.base == "shred") {
        if (is_disk_device(path_policy::normalize_path(*path).string()))
          return YoloRefusal{"Blocked: direct write to block device", std::nullopt};
        if (effect == Effect::Truncates) continue;
      }
      if (vital(*path)) return YoloRefusal{blocked_target(verb, e.text), std::nullopt};
    }
    return std::nullopt;
  }

  const Variables& vars_;
  std::optional<std::string> cwd_;
};

// The targets of redirections and write operands that the line's own values tell.
std::vector<TargetWord> dynamic_writes(std::string_view command, const std::optional<std::string>& dir) {
  std::vector<TargetWord> writes;
  const auto classification = classify_command(command);
  if (classification.redirect_analysis)
    for (const auto& r : classification.redirect_analysis->redirects)
      if (r.kind <= bash_ast::kRedirectDupWord && r.dynamic_target)
        writes.push_back({r.written_target, dir, true, false, false, false});
  for (auto& t : write_targets_in(command, dir))
    if (!t.word.starts_with("(")) writes.push_back(std::move(t));
  return writes;
}

std::optional<YoloRefusal> path_write_refusal(const fs::path& path, const path_policy::ReadClassifier& classifier) {
  for (const fs::path& form : {path, kernel_form(path)}) {
    if (auto refusal = path_policy::check_write(form)) return YoloRefusal{*refusal, std::nullopt};
    if (auto block = classifier.classify_write(form)) return YoloRefusal{"", block};
    if (auto block = launcher_place(form)) return YoloRefusal{"", block};
  }
  if (is_disk_device(path_policy::normalize_path(path).string()))
    return YoloRefusal{"Blocked: direct write to block device", std::nullopt};
  return std::nullopt;
}

// Writes whose targets the line's own values tell: judged like the literal ones.
std::optional<YoloRefusal> dynamic_write_refusal(std::string_view command, const std::optional<std::string>& dir,
                                                 const Variables& vars) {
  const path_policy::ReadClassifier classifier;
  for (const auto& t : dynamic_writes(command, dir)) {
    if (t.literal && t.word.find_first_of("$`{") == std::string::npos) continue;
    auto expanded = expand_all(t.word, vars);
    if (!expanded)
      return YoloRefusal{fmt::format("Blocked: writes to a target only the run can tell ({}); in yolo mode such a "
                                     "target is refused",
                                     truncate_for_log(t.word)),
                         std::nullopt};
    for (const auto& e : *expanded) {
      if (e.pattern) continue;  // judged by the pattern checks
      std::optional<fs::path> path;
      if (e.text.starts_with("/"))
        path = fs::path(e.text);
      else if (t.dir)
        path = fs::path(*t.dir) / e.text;
      if (!path) continue;
      if (auto refusal = path_write_refusal(*path, classifier)) return refusal;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<YoloRefusal> yolo_refusal(std::string_view command, const std::optional<std::string>& dir) {
  // "rm${IFS}-rf${IFS}/": an unquoted $IFS splits the word where it stands, into "rm -rf /" with the
  // shell's default separators.
  if (auto split = split_at_ifs(command)) {
    if (auto m = check_dangerous(*split)) return YoloRefusal{*m, std::nullopt};
    if (auto refusal = yolo_refusal(*split, dir)) return refusal;
  }
  auto line = command_line(command);
  if (!line->parsed) return std::nullopt;
  if (line->has_errors) {
    if (auto expanded = brace_expanded_line(command)) {
      if (auto m = check_dangerous(*expanded)) return YoloRefusal{*m, std::nullopt};
      return yolo_refusal(*expanded, dir);
    }
  }
  if (decoded_into_shell(command)) return YoloRefusal{"Blocked: decoded text piped into a shell", std::nullopt};

  const Variables vars = line_variables(command, *line, dir);
  if (auto refusal = inline_code_refusal(*line, dir, vars)) return refusal;
  if (auto refusal = ChangedTargets(vars, dir).refusal(*line)) return refusal;
  return dynamic_write_refusal(command, dir, vars);
}

}  // namespace lumadrift::agent::bash_security
