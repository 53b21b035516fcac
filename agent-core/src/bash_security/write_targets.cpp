#include "agent-core/src/bash_security/write_targets.h"

#include "agent-core/src/bash_security/write_targets_internal.h"

#include <glob.h>

#include <algorithm>
#include <unordered_set>

#include "agent-core/src/bash_ast/shell_words.h"
#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/kernel_paths.h"
#include "agent-core/src/bash_security/operand_roles.h"
#include "agent-core/src/bash_security/sed_script.h"
#include "agent-core/src/bash_security/simple_command.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::bash_security {
namespace fs = std::filesystem;
namespace {

using bash_ast::ShellToken;

bool is_quote(char c) { return c == '\'' || c == '"'; }

std::string_view strip_quotes(std::string_view w) {
  w = utf8::trim_white_space(w);
  while (!w.empty() && is_quote(w.front())) w.remove_prefix(1);
  while (!w.empty() && is_quote(w.back())) w.remove_suffix(1);
  return w;
}

// "$HOME" / "${HOME}" at the start, followed by "/" or nothing: the length of that prefix.
size_t home_variable_prefix(std::string_view w) {
  for (std::string_view v : {std::string_view("${HOME}"), std::string_view("$HOME")})
    if (w.starts_with(v) && (w.size() == v.size() || w[v.size()] == '/')) return v.size();
  return 0;
}

bool under_tmp(const fs::path& p) {
  auto check = [](const fs::path& q) {
    return path_policy::starts_with_path(q, "/tmp") || path_policy::starts_with_path(q, "/private/tmp");
  };
  if (check(p)) return true;
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return !ec && check(c);
}

bool is_option(const bash_ast::ShellToken& a) {
  return a.literal && a.literal->size() > 1 && (*a.literal)[0] == '-' && *a.literal != "--";
}

bool makes_link(const SimpleCommand& sc, const std::string& name) {
  return name == "ln" || name == "link" || (name == "cp" && std::any_of(sc.args.begin(), sc.args.end(), [](auto& a) {
                                              return a.literal && (*a.literal == "-s" || *a.literal == "--symbolic");
                                            }));
}

bool changes_dir(const std::string& name) { return name == "popd" || name == "cd" || name == "pushd"; }

TargetWord target(std::string word, const DirState& d, bool literal = true) {
  return {std::move(word), d.dir, d.known, literal, d.linked};
}
TargetWord target(const bash_ast::ShellToken& t, const DirState& d) {
  // A brace in the word may expand into other words ("cp {a,b}" is "cp a b").
  return target(SimpleCommand::value(t), d, t.literal.has_value() && t.raw.find('{') == std::string::npos);
}

}  // namespace

// A path whose meaning depends on the process that opens it.
bool literal_path(std::string_view w) {
  while (w.starts_with("/")) w.remove_prefix(1);
  if (w.size() == std::string_view(w).find_first_not_of('/')) return true;
  return !(w == "proc" || w.starts_with("proc/"));
}

// Each simple command with the directory it runs in: a "cd" (or "pushd") moves the directory of the
// simple commands after it. A move nobody can follow (a "cd" in a subshell or pipeline, "cd -",
// "cd -P", a non-literal operand, a link made earlier on the line) leaves the directory unknown, and
// a link made on the line marks what follows as reaching places the text does not show.
Segments read_segments(std::string_view command, const std::optional<std::string>& dir) {
  Segments out{command_line(command), {}};
  out.list.reserve(out.line->commands.size());
  // A loop that moves the directory or makes a link runs its commands again after that: from the
  // loop's start on, the directory is unknown and links may lead anywhere.
  std::optional<size_t> unsettled_from;
  for (const CommandAt& at : out.line->commands) {
    if (!at.loop_start || !at.command.program) continue;
    const std::string name = at.command.program_unreadable ? std::string() : at.command.base_name();
    if (makes_link(at.command, name) || changes_dir(name))
      unsettled_from = std::min(unsettled_from.value_or(*at.loop_start), *at.loop_start);
  }
  DirState state{dir, true, false};
  for (const CommandAt& at : out.line->commands) {
    const SimpleCommand& sc = at.command;
    if (unsettled_from && at.offset >= *unsettled_from) state = {std::nullopt, false, true, true};
    out.list.push_back({at.offset, &sc, state});
    if (!sc.program) continue;
    const std::string name = sc.program_unreadable ? std::string() : sc.base_name();
    if (makes_link(sc, name)) {
      state.linked = true;
      continue;
    }
    if (!changes_dir(name)) continue;
    if (at.nested || name == "popd" || state.linked) {
      state = {std::nullopt, false, true, state.linked};
      continue;
    }
    const bash_ast::ShellToken* arg = nullptr;
    bool physical = false;
    for (const auto& a : sc.args) {
      if (is_option(a)) {
        if (a.literal->find('P') != std::string::npos) physical = true;
        continue;
      }
      if (a.literal && *a.literal == "--") continue;
      arg = &a;
      break;
    }
    if (!physical && !arg) {
      auto home = path_policy::home_dir();
      auto text = home ? utf8_text(*home) : std::nullopt;
      state = {text, text.has_value(), true, state.linked};
    } else if (physical || !arg->literal || *arg->literal == "-" || !literal_path(*arg->literal) ||
               (is_relative_target(*arg->literal) && !state.dir)) {
      state = {std::nullopt, false, true, state.linked};
    } else {
      fs::path next = path_policy::normalize_path(resolve_target(*arg->literal, state.dir));
      auto text = utf8_text(next);
      state = {text, text.has_value(), true, state.linked};
    }
  }
  return out;
}

const DirState& dir_at(const Segments& segments, size_t offset, const DirState& fallback) {
  const auto& list = segments.list;
  auto it =
      std::upper_bound(list.begin(), list.end(), offset, [](size_t o, const ReadSegment& s) { return o < s.offset; });
  return it == list.begin() ? fallback : std::prev(it)->dir;
}

bool has_any(std::string_view w, std::string_view chars) { return w.find_first_of(chars) != std::string_view::npos; }

// A pattern is judged by its directory: the text up to the last "/" before the first pattern
// character, or "." without one. A leading $HOME counts as the home folder, not as a pattern.
std::string pattern_directory(std::string word) {
  if (word.find_first_of("$*?[`{") != std::string::npos)
    std::erase_if(word, [](char c) { return c == '"' || c == '\''; });
  std::string prefix;
  if (size_t n = home_variable_prefix(word)) {
    prefix = "~";
    word = word.substr(n);
  }
  size_t first = word.find_first_of("$*?[`{");
  if (first == std::string::npos) return prefix + word;
  size_t slash = word.rfind('/', first);
  if (slash == std::string::npos) return prefix.empty() ? "." : prefix;
  return prefix + word.substr(0, slash + 1);
}

std::optional<std::string> utf8_text(const fs::path& path) {
  const std::string& s = path.native();
  if (!utf8::is_valid(s)) return std::nullopt;
  return s;
}

BashCwd BashCwd::make(const std::optional<std::string>& workdir, const std::optional<fs::path>& session_dir,
                      bool drifted) {
  if (!workdir) return {session_dir, session_dir.has_value() && !drifted};
  fs::path w(*workdir);
  if (w.is_absolute()) return {w, true};
  if (!session_dir) return {std::nullopt, false};
  return {*session_dir / w, !drifted};
}

WriteScope WriteScope::make(const fs::path& cwd, const std::vector<fs::path>& workspace_roots) {
  WriteScope s;
  auto add = [&](const fs::path& p) {
    s.roots.push_back(p);
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    if (!ec) s.roots.push_back(c);
  };
  add(cwd);
  for (const auto& r : workspace_roots) add(r);
  bool tmp_inside = under_tmp(cwd) || std::any_of(workspace_roots.begin(), workspace_roots.end(), under_tmp);
  if (!tmp_inside) {
    for (const char* t : {"/tmp", "/private/tmp"}) {
      s.temp_roots.emplace_back(t);
      std::error_code ec;
      auto c = fs::canonical(t, ec);
      if (!ec) s.temp_roots.push_back(c);
    }
  }
  return s;
}

bool WriteScope::inside(const fs::path& path) const {
  for (const auto& r : roots)
    if (path_policy::starts_with_path(path, r)) return true;
  for (const auto& t : temp_roots)
    if (path_policy::starts_with_path(path, t) && path_policy::normalize_path(path) != path_policy::normalize_path(t))
      return true;
  return false;
}

bool WriteScope::contains(const fs::path& path, bool follow_final_link) const {
  if (!inside(path_policy::normalize_path(path))) return false;
  auto physical = path_policy::physical_path(path, follow_final_link);
  return physical && inside(*physical);
}

fs::path resolve_target(std::string_view word, const std::optional<std::string>& dir) {
  std::string_view w = strip_quotes(word);
  auto home = path_policy::home_dir();
  if (home) {
    if (w == "~") return *home;
    if (w.starts_with("~/")) {
      // "~//x" is the home folder's x: more slashes do not make it absolute.
      std::string_view rest = w.substr(2);
      while (rest.starts_with("/")) rest.remove_prefix(1);
      return rest.empty() ? *home : *home / fs::path(rest);
    }
    if (size_t n = home_variable_prefix(w)) {
      std::string_view rest = w.substr(n);
      while (rest.starts_with("/")) rest.remove_prefix(1);
      return rest.empty() ? *home : *home / fs::path(rest);
    }
  }
  fs::path p{std::string(w)};
  if (p.is_absolute() || !dir) return p;
  return fs::path(*dir) / p;
}

bool is_relative_target(std::string_view word) {
  std::string_view w = strip_quotes(word);
  if (w.empty()) return true;
  return w[0] != '/' && w != "~" && !w.starts_with("~/") && home_variable_prefix(w) == 0;
}

// The operands of a command: its words that are not options, with the values of the options named
// in `with_value` skipped. After "--" every word is an operand.
std::vector<const bash_ast::ShellToken*> operands(const SimpleCommand& sc,
                                                  std::initializer_list<std::string_view> with_value) {
  std::vector<const bash_ast::ShellToken*> out;
  bool only = false;
  for (size_t k = 0; k < sc.args.size(); ++k) {
    const auto& a = sc.args[k];
    const std::string& v = SimpleCommand::value(a);
    if (!only && a.literal && v == "--") {
      only = true;
      continue;
    }
    if (!only && a.literal && v.size() > 1 && v[0] == '-') {
      for (auto w : with_value)
        if (v == w) ++k;
      continue;
    }
    out.push_back(&a);
  }
  return out;
}

namespace {

// The value of an option in any of its spellings: "-o x", "-ox", "--output x", "--output=x".
std::vector<const bash_ast::ShellToken*> option_values(const SimpleCommand& sc, std::string_view short_name,
                                                       std::string_view long_name,
                                                       std::vector<bash_ast::ShellToken>& made) {
  std::vector<const bash_ast::ShellToken*> out;
  // A value cut from the written word keeps what only the run can tell ("--output=$HOME/x").
  auto cut = [&](const bash_ast::ShellToken& a, size_t at) {
    std::string raw = at <= a.raw.size() ? a.raw.substr(at) : std::string();
    std::optional<std::string> literal = bash_ast::read_static_word(raw);
    made.push_back({bash_ast::ShellToken::Kind::Word, raw, literal, a.offset + at});
  };
  for (size_t k = 0; k < sc.args.size(); ++k) {
    const auto& a = sc.args[k];
    const std::string& v = a.literal ? *a.literal : a.raw;
    if (a.literal && v == "--") break;
    bool whole = a.literal && ((!short_name.empty() && v == short_name) || (!long_name.empty() && v == long_name));
    if (whole) {
      if (k + 1 < sc.args.size()) out.push_back(&sc.args[k + 1]);
      ++k;
      continue;
    }
    if (!long_name.empty() && a.raw.starts_with(std::string(long_name) + "=")) {
      cut(a, long_name.size() + 1);
      continue;
    }
    if (!long_name.empty() && v.starts_with(std::string(long_name) + "=")) {
      const std::string value = v.substr(long_name.size() + 1);
      made.push_back({bash_ast::ShellToken::Kind::Word, value, value, a.offset});
      continue;
    }
    // A cluster of short options: the letter takes the rest of the word ("-st/dir") or the next one.
    if (short_name.size() != 2 || v.size() < 2 || v[0] != '-' || v[1] == '-') continue;
    const size_t at = v.find(short_name[1], 1);
    if (at == std::string::npos) continue;
    if (at + 1 == v.size()) {
      if (a.literal && k + 1 < sc.args.size()) out.push_back(&sc.args[++k]);
      continue;
    }
    if (a.literal && a.raw == *a.literal) {
      const std::string value = v.substr(at + 1);
      made.push_back({bash_ast::ShellToken::Kind::Word, value, value, a.offset + at + 1});
    } else if (a.raw.starts_with(v.substr(0, at + 1))) {
      cut(a, at + 1);
    } else {
      made.push_back({bash_ast::ShellToken::Kind::Word, v.substr(at + 1), std::nullopt, a.offset});
    }
  }
  return out;
}

bool has_option(const SimpleCommand& sc, char short_letter, std::string_view long_name) {
  for (const auto& a : sc.args) {
    if (!a.literal) continue;
    const std::string& v = *a.literal;
    if (v == "--") return false;
    if (!long_name.empty() && (v == long_name || v.starts_with(std::string(long_name) + "="))) return true;
    if (short_letter && v.size() > 1 && v[0] == '-' && v[1] != '-' && v.find(short_letter) != std::string::npos)
      return true;
  }
  return false;
}

void program_writes(const SimpleCommand& sc, const DirState& d, std::vector<TargetWord>& out);

// The files one simple command writes by its own arguments (redirections aside): what its program's
// table says it writes, operands and option values alike ("gzip x", "uniq in out", "sort -o out",
// "mkdir -p dir"), and what the readers of single programs find beyond a table.
void command_writes(const SimpleCommand& sc, const DirState& d, std::vector<TargetWord>& out) {
  const size_t start = out.size();
  program_writes(sc, d, out);
  if (!sc.program || sc.program_unreadable) return;
  // A decompressor writes the name without its suffix ("gunzip ~/.bashrc.gz" writes ~/.bashrc).
  const std::string base = sc.base_name();
  const bool decompresses = base == "gunzip" || base == "unxz" || base == "unzstd" || base == "bunzip2" ||
                            ((base == "gzip" || base == "bzip2" || base == "xz" || base == "zstd" || base == "lz4" ||
                              base == "lzma" || base == "pigz" || base == "compress") &&
                             (has_option(sc, 'd', "--decompress") || has_option(sc, '\0', "--uncompress")));
  std::vector<RoledWord> roled = operand_roles(sc);
  if (decompresses) {
    const size_t count = roled.size();
    for (size_t k = 0; k < count; ++k) {
      if (roled[k].role != OperandRole::Write || !roled[k].word.literal) continue;
      const std::string& word = *roled[k].word.literal;
      for (std::string_view suffix : {".gz", ".z", ".xz", ".bz2", ".zst", ".lz4", ".lzma", ".Z"})
        if (word.size() > suffix.size() && word.ends_with(suffix)) {
          const std::string plain = word.substr(0, word.size() - suffix.size());
          roled.push_back({{bash_ast::ShellToken::Kind::Word, plain, plain, roled[k].word.offset}, OperandRole::Write});
          break;
        }
    }
  }
  for (const RoledWord& w : roled) {
    if (w.role != OperandRole::Write) continue;
    TargetWord t = target(w.word, d);
    const bool known =
        std::any_of(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                    [&](const TargetWord& o) { return o.word == t.word && o.literal == t.literal && !o.into; });
    if (!known) out.push_back(std::move(t));
  }
}

// What one program writes by its arguments, gathered into `out`. Words made from parts of the
// command's words ("of=FILE", "-oFILE") wait in `made` until flushed.
struct WriteCollector {
  const SimpleCommand& sc;
  const DirState& d;
  std::vector<TargetWord>& out;
  std::string base;
  std::vector<bash_ast::ShellToken> made;

  void add(const bash_ast::ShellToken* t) {
    if (t) out.push_back(target(*t, d));
  }
  void add_all(const std::vector<const bash_ast::ShellToken*>& list) {
    for (const auto* t : list) add(t);
  }
  void flush_made() {
    for (const auto& m : made) out.push_back(target(m, d));
  }
  // The folders an option names: the first `named` made words, then the option's own words.
  std::vector<TargetWord> folders(size_t named, const std::vector<const bash_ast::ShellToken*>& dirs) const {
    std::vector<TargetWord> folders;
    folders.reserve(named + dirs.size() + 1);
    for (size_t m = 0; m < named; ++m) folders.push_back(target(made[m], d));
    for (const auto* t : dirs) folders.push_back(target(*t, d));
    return folders;
  }
  // Each folder, as one that the run writes into.
  void add_into(std::vector<TargetWord> folders) {
    for (auto& f : folders) {
      f.into = true;
      out.push_back(std::move(f));
    }
  }
};

using ProgramWriter = void (*)(WriteCollector& w);

void touch_writes(WriteCollector& w) {
  w.add_all(operands(w.sc, {"-s", "--size", "-r", "--reference", "-d", "--date", "-t", "-n", "--iterations"}));
}

// The last operand is a folder when several sources go there, when it says so with a final "/",
// or when it is one already.
bool names_folder(const std::vector<const bash_ast::ShellToken*>& files, const DirState& d) {
  const auto& last = *files.back();
  if (files.size() > 2 || SimpleCommand::value(last).ends_with("/")) return true;
  if (!last.literal || (is_relative_target(*last.literal) && !d.dir)) return false;
  std::error_code ec;
  return fs::is_directory(resolve_target(*last.literal, d.dir), ec);
}

// Into a folder each source lands under its own name ("cp evil/.bashrc ~" writes ~/.bashrc).
void add_sources_in(WriteCollector& w, const TargetWord& folder, const std::vector<const bash_ast::ShellToken*>& files,
                    size_t sources) {
  for (size_t m = 0; m < sources; ++m) {
    const auto& source = *files[m];
    std::string name = fs::path(SimpleCommand::value(source)).filename().string();
    // "rsync src/ dest" copies what is in src, names only the run can tell.
    if (name.empty() || name == "." || name == ".." || !source.literal) {
      TargetWord into = folder;
      into.into = true;
      w.out.push_back(std::move(into));
      continue;
    }
    std::string word = folder.word;
    if (!word.ends_with("/")) word += "/";
    w.out.push_back({word + name, folder.dir, folder.dir_known, true, folder.linked});
  }
}

// cp, mv, ln, install, rsync, link: the destination, and each source under it when it is a folder
// (the last operand, or the one -t names).
void copy_writes(WriteCollector& w) {
  auto dirs = option_values(w.sc, "-t", "--target-directory", w.made);
  const size_t named_dirs = w.made.size();
  w.flush_made();
  w.add_all(dirs);
  auto files = operands(w.sc, {"-S", "--suffix", "-m", "--mode", "-o", "--owner", "-g", "--group", "-e", "--rsh", "-t",
                               "--target-directory"});
  std::vector<TargetWord> folders = w.folders(named_dirs, dirs);
  const bool by_option = !folders.empty();
  // A word that expands into several ("{a,b}", "*", "$list") leaves which operand is the
  // destination to the run.
  for (const auto* f : files)
    if (!by_option && (!f->literal || f->raw.find_first_of("{*?[") != std::string::npos)) {
      w.out.push_back(target("(operands only the run can tell)", w.d, false));
      break;
    }
  if (!by_option && files.size() >= (w.base == "install" || w.base == "ln" ? 1u : 2u)) {
    w.add(files.back());
    if (files.size() >= 2 && names_folder(files, w.d)) folders.push_back(target(*files.back(), w.d));
  }
  const size_t sources = by_option ? files.size() : files.empty() ? 0 : files.size() - 1;
  for (const TargetWord& folder : folders) add_sources_in(w, folder, files, sources);
}

void sed_writes(WriteCollector& w) {
  if (has_option(w.sc, 'i', "--in-place")) {
    bool script_by_option = has_option(w.sc, 'e', "--expression") || has_option(w.sc, 'f', "--file");
    auto files = operands(w.sc, {"-e", "--expression", "-f", "--file", "-l", "--line-length"});
    for (size_t k = script_by_option ? 0 : 1; k < files.size(); ++k) w.add(files[k]);
  }
  // The files the script itself writes ("w", "W", the "w" flag of "s").
  SedEffects effects = sed_effects(w.sc);
  for (auto& file : effects.written) w.out.push_back(target(std::move(file), w.d));
  if (effects.unreadable) w.out.push_back(target("(a sed script only the run can tell)", w.d, false));
}

// The files the program prints to: 'print > "f"', 'printf ... >> "f"'. A comparison with a string
// ('$1 > "m"') reads the same and costs only a question.
void awk_writes(WriteCollector& w) {
  auto words = operands(w.sc, {"-F", "--field-separator", "-v", "--assign", "-f", "--file"});
  if (words.empty() || has_option(w.sc, 'f', "--file")) return;
  const std::string& program = SimpleCommand::value(*words.front());
  for (size_t at = program.find('>'); at != std::string::npos; at = program.find('>', at + 1)) {
    size_t k = at + 1;
    if (k < program.size() && program[k] == '>') ++k;
    while (k < program.size() && (program[k] == ' ' || program[k] == '\t')) ++k;
    if (k >= program.size() || program[k] != '"') continue;
    size_t close = program.find('"', k + 1);
    if (close == std::string::npos) break;
    w.out.push_back(target(program.substr(k + 1, close - k - 1), w.d));
    at = close;
  }
}

void in_place_script_writes(WriteCollector& w) {
  if (!has_option(w.sc, 'i', "")) return;
  bool script_by_option = has_option(w.sc, 'e', "") || has_option(w.sc, 'E', "");
  auto files = operands(w.sc, {"-e", "-E", "-I", "-M", "-m"});
  for (size_t k = script_by_option ? 0 : 1; k < files.size(); ++k) w.add(files[k]);
}

void dd_writes(WriteCollector& w) {
  for (const auto& a : w.sc.args) {
    if (a.literal && a.literal->starts_with("of="))
      w.made.push_back({bash_ast::ShellToken::Kind::Word, a.raw, a.literal->substr(3), a.offset});
    else if (!a.literal && a.raw.starts_with("of="))
      w.made.push_back(
          {bash_ast::ShellToken::Kind::Word, a.raw.substr(3), bash_ast::read_static_word(a.raw.substr(3)), a.offset});
  }
  w.flush_made();
}

// The values of options that name an output file or folder.
template <size_t N>
void output_option_writes(WriteCollector& w, const std::pair<std::string_view, std::string_view> (&options)[N]) {
  for (const auto& [short_name, long_name] : options) w.add_all(option_values(w.sc, short_name, long_name, w.made));
  w.flush_made();
}

void curl_writes(WriteCollector& w) {
  static constexpr std::pair<std::string_view, std::string_view> options[] = {{"-o", "--output"}};
  output_option_writes(w, options);
}

void wget_writes(WriteCollector& w) {
  static constexpr std::pair<std::string_view, std::string_view> options[] = {
      {"-O", "--output-document"}, {"-P", "--directory-prefix"}, {"-o", "--output-file"}, {"-a", "--append-output"}};
  output_option_writes(w, options);
}

void git_writes(WriteCollector& w) {
  static constexpr std::pair<std::string_view, std::string_view> options[] = {{"", "--output"},
                                                                              {"-o", "--output-directory"}};
  output_option_writes(w, options);
}

bool tar_extracts(const SimpleCommand& sc) {
  bool extracts = false;
  for (size_t k = 0; k < sc.args.size(); ++k) {
    const std::string& v = SimpleCommand::value(sc.args[k]);
    if (v == "--extract" || v == "--get" ||
        (v.size() > 1 && v[0] == '-' && v[1] != '-' && v.find('x') != std::string::npos) ||
        (k == 0 && !v.empty() && v[0] != '-' && v.find('x') != std::string::npos))
      extracts = true;
  }
  return extracts;
}

// The archive and the -C folder; unpacking, the members land in the -C folder, else where tar runs.
void tar_writes(WriteCollector& w) {
  auto dirs = option_values(w.sc, "-C", "--directory", w.made);
  std::vector<TargetWord> folders = w.folders(w.made.size(), dirs);
  w.add_all(dirs);
  w.add_all(option_values(w.sc, "-f", "--file", w.made));
  w.flush_made();
  if (!tar_extracts(w.sc)) return;
  if (folders.empty()) folders.push_back(target(".", w.d));
  w.add_into(std::move(folders));
}

void unzip_writes(WriteCollector& w) {
  auto dirs = option_values(w.sc, "-d", "", w.made);
  std::vector<TargetWord> folders = w.folders(w.made.size(), dirs);
  w.add_all(dirs);
  w.flush_made();
  if (folders.empty()) folders.push_back(target(".", w.d));
  w.add_into(std::move(folders));
}

// Which reader finds what each program writes by its arguments.
ProgramWriter writer_for(std::string_view base) {
  static constexpr std::pair<std::string_view, ProgramWriter> writers[] = {
      {"touch", touch_writes},
      {"tee", touch_writes},
      {"truncate", touch_writes},
      {"shred", touch_writes},
      {"cp", copy_writes},
      {"mv", copy_writes},
      {"ln", copy_writes},
      {"install", copy_writes},
      {"rsync", copy_writes},
      {"link", copy_writes},
      {"sed", sed_writes},
      {"awk", awk_writes},
      {"gawk", awk_writes},
      {"mawk", awk_writes},
      {"nawk", awk_writes},
      {"perl", in_place_script_writes},
      {"ruby", in_place_script_writes},
      {"dd", dd_writes},
      {"curl", curl_writes},
      {"wget", wget_writes},
      {"git", git_writes},
      {"tar", tar_writes},
      {"bsdtar", tar_writes},
      {"unzip", unzip_writes},
  };
  for (const auto& [name, writer] : writers)
    if (name == base) return writer;
  return nullptr;
}

void program_writes(const SimpleCommand& sc, const DirState& d, std::vector<TargetWord>& out) {
  if (!sc.program || sc.program_unreadable) return;
  WriteCollector collector{sc, d, out, sc.base_name(), {}};
  if (const ProgramWriter writer = writer_for(collector.base)) writer(collector);
}

// How deep code handed over as text ("eval 'sh -c \"...\"'") is read; deeper code is only the run's.
constexpr int kMaxHandedDepth = 3;

// The targets of the code a command hands over as text, read where that command runs; code that
// is not literal (or too deep) is a target only the run can tell.
template <typename Read>
void handed_targets(const ReadSegment& seg, int depth, std::vector<TargetWord>& out, Read&& read) {
  auto handed = handed_code(*seg.command);
  if (!handed) return;
  if (!handed->readable || depth >= kMaxHandedDepth) {
    out.push_back(target("(code only the run can tell)", seg.dir, false));
    return;
  }
  for (TargetWord t : read(handed->code, seg.dir.dir, depth + 1)) {
    t.dir_known = t.dir_known && seg.dir.known;
    t.linked = t.linked || seg.dir.linked;
    out.push_back(std::move(t));
  }
}

std::vector<TargetWord> write_targets_at(std::string_view command, const std::optional<std::string>& dir, int depth) {
  std::vector<TargetWord> out;
  const DirState initial{dir, true, false, false};
  Segments segments = read_segments(command, dir);
  // Bash may read a line the parser reads with errors otherwise, and write what the tree hides.
  if (!segments.line->parsed || segments.line->has_errors)
    out.push_back(target(std::string(kUnreadableLine), initial, false));
  CommandClassification c = classify_command(command);
  const bash_ast::RedirectAnalysis* ra = c.redirect_analysis ? &*c.redirect_analysis : nullptr;
  if (ra) {
    for (const auto& r : ra->redirects) {
      if (r.kind > bash_ast::kRedirectDupWord) continue;
      const DirState& d = dir_at(segments, r.offset, initial);
      if (r.dynamic_target) {
        // A pattern is kept as written, so the checks can judge what it matches.
        const bool pattern = r.written_target.find_first_of("*?[") != std::string::npos &&
                             r.written_target.find_first_of("$`'\"\\{") == std::string::npos;
        out.push_back(target(pattern ? r.written_target : "(a redirection only the run can tell)", d, false));
        continue;
      }
      // The devices are no files ("/dev/null"), but "/dev/fd/../../x" climbs out of them.
      if (!r.target || (r.target->starts_with("/dev/") && r.target->find("..") == std::string::npos)) continue;
      out.push_back(target(*r.target, d));
    }
  }
  for (const auto& seg : segments.list) {
    command_writes(*seg.command, seg.dir, out);
    handed_targets(seg, depth, out, write_targets_at);
  }
  return out;
}

}  // namespace

std::vector<TargetWord> write_targets_in(std::string_view command, const std::optional<std::string>& dir) {
  return write_targets_at(command, dir, 0);
}

std::vector<std::string> write_targets(std::string_view command) {
  std::vector<std::string> out;
  for (auto& t : write_targets_in(command, std::nullopt)) out.push_back(std::move(t.word));
  return out;
}

namespace {

// A word only the run can tell: a parameter, a substitution, "~user" / "~+" / "~-". A glob in an
// otherwise literal word is not: it is judged by its directory.
bool dynamic_word(const bash_ast::ShellToken& t) {
  if (t.literal) return false;
  std::string_view raw = t.raw;
  // A leading home folder is read statically ("$HOME"/build/* is a pattern in the home folder).
  for (std::string_view home : {"\"$HOME\"", "\"${HOME}\"", "${HOME}", "$HOME"})
    if (raw.starts_with(home) && (raw.size() == home.size() || raw[home.size()] == '/')) {
      raw.remove_prefix(home.size());
      break;
    }
  if (raw.find_first_of("$`") != std::string_view::npos) return true;
  if (raw.starts_with("~") && raw.size() > 1 && raw[1] != '/') return true;
  return raw.find('{') != std::string_view::npos;  // brace expansion makes other words
}

void deletion_word(const bash_ast::ShellToken& a, const DirState& d, std::vector<TargetWord>& out) {
  // An unreadable word keeps its text, so a pattern is judged by its directory.
  out.push_back(target(a.literal ? *a.literal : a.raw, d, !dynamic_word(a)));
}

std::vector<TargetWord> deletion_targets_at(std::string_view command, const std::optional<std::string>& dir,
                                            int depth) {
  std::vector<TargetWord> out;
  Segments segments = read_segments(command, dir);
  if (!segments.line->parsed || segments.line->has_errors)
    out.push_back(target(std::string(kUnreadableLine), DirState{dir, true, false, false}, false));
  for (const auto& seg : segments.list) {
    handed_targets(seg, depth, out, deletion_targets_at);
    const SimpleCommand& sc = *seg.command;
    if (!sc.program || sc.program_unreadable) continue;
    std::string base = sc.base_name();
    if (base == "rm" || base == "srm" || base == "shred" || base == "unlink" || base == "rmdir") {
      for (const auto* a : operands(sc, {"-n", "--iterations", "-s", "--size"})) deletion_word(*a, seg.dir, out);
    } else if (base == "mv") {
      // A move takes its sources away: each is deleted where it stood.
      auto files = operands(sc, {"-S", "--suffix", "-t", "--target-directory"});
      std::vector<bash_ast::ShellToken> made;
      const bool by_option = !option_values(sc, "-t", "--target-directory", made).empty() || !made.empty();
      const size_t sources = by_option ? files.size() : files.empty() ? 0 : files.size() - 1;
      for (size_t m = 0; m < sources; ++m) deletion_word(*files[m], seg.dir, out);
    } else if (base == "find") {
      // The start paths of a find that deletes or runs something on what it finds. A primary only
      // the run can tell may be one that does; a start path only the run can tell is a path.
      bool acts = false;
      bool primaries = false;
      for (const auto& a : sc.args) {
        if (a.literal && (a.literal->starts_with("-") || *a.literal == "(" || *a.literal == "!") &&
            *a.literal != "-H" && *a.literal != "-L" && *a.literal != "-P")
          primaries = true;
        if ((primaries && !a.literal) || (a.literal && (*a.literal == "-delete" || a.literal->starts_with("-exec") ||
                                                        a.literal->starts_with("-ok"))))
          acts = true;
      }
      if (!acts) continue;
      bool any = false;
      for (const auto& a : sc.args) {
        const std::string& v = SimpleCommand::value(a);
        if (a.literal && (v.starts_with("-") || v == "(" || v == "!")) {
          if (v == "-H" || v == "-L" || v == "-P") continue;
          break;
        }
        any = true;
        deletion_word(a, seg.dir, out);
      }
      if (!any) out.push_back(target(".", seg.dir));
    }
  }
  return out;
}

}  // namespace

std::vector<TargetWord> deletion_targets_in(std::string_view command, const std::optional<std::string>& dir) {
  return deletion_targets_at(command, dir, 0);
}

std::vector<std::string> extract_deletion_targets(std::string_view command) {
  std::vector<std::string> out;
  for (auto& t : deletion_targets_in(command, std::nullopt)) out.push_back(std::move(t.word));
  return out;
}

}  // namespace lumadrift::agent::bash_security
