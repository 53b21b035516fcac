#include "agent-core/src/bash_security/write_targets.h"

#include <algorithm>

#include "agent-core/src/bash_ast/shell_words.h"
#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/simple_command.h"

namespace lumadrift::agent::bash_security {
namespace fs = std::filesystem;
namespace {

using bash_ast::ShellToken;

bool is_quote(char c) { return c == '\'' || c == '"'; }

std::string_view strip_quotes(std::string_view w) {
  w = trim_unicode(w);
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

struct DirState {
  std::optional<std::string> dir;
  bool known = true;
  bool moved = false;  // a "cd" of the command line itself set it
};

struct ReadSegment {
  size_t offset;
  SimpleCommand command;
  DirState dir;  // in force while this segment runs
};

// Each simple command with the directory it runs in: a "cd" (or "pushd") moves the directory of the
// simple commands after it.
std::vector<ReadSegment> read_segments(std::string_view command, const std::optional<std::string>& dir) {
  std::vector<ReadSegment> out;
  DirState state{dir, true, false};
  for (const Segment& seg : command_segments_at(command)) {
    SimpleCommand sc = read_simple_command(seg.text);
    out.push_back({seg.offset, sc, state});
    if (sc.program_unreadable || !sc.program) continue;
    const std::string name = *sc.program;
    if (name == "popd") {
      state = {std::nullopt, false, true};
    } else if (name == "cd" || name == "pushd") {
      const ShellToken* arg = nullptr;
      for (const auto& a : sc.args) {
        if (a.literal && a.literal->size() > 1 && (*a.literal)[0] == '-' && *a.literal != "--") continue;
        if (a.literal && *a.literal == "--") continue;
        arg = &a;
        break;
      }
      if (!arg) {
        auto home = path_policy::home_dir();
        state =
            home ? DirState{utf8_text(*home), utf8_text(*home).has_value(), true} : DirState{std::nullopt, false, true};
      } else if (!arg->literal || *arg->literal == "-") {
        state = {std::nullopt, false, true};
      } else if (is_relative_target(*arg->literal) && !state.dir) {
        state = {std::nullopt, false, true};
      } else {
        fs::path next = path_policy::normalize_path(resolve_target(*arg->literal, state.dir));
        auto text = utf8_text(next);
        state = {text, text.has_value(), true};
      }
    }
  }
  return out;
}

const DirState& dir_at(const std::vector<ReadSegment>& segments, size_t offset, const DirState& fallback) {
  const DirState* found = &fallback;
  for (const auto& s : segments)
    if (s.offset <= offset) found = &s.dir;
  return *found;
}

TargetWord target(std::string word, const DirState& d) { return {std::move(word), d.dir, d.known}; }

bool starts_with_dash(const std::string& w) { return !w.empty() && w[0] == '-'; }

void fallback_redirect_scan(std::string_view s, std::vector<std::string>& out) {
  bool dbl = false, single = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' && !single) {
      dbl = !dbl;
      ++i;
      continue;
    }
    if (c == '\'' && !dbl) {
      single = !single;
      ++i;
      continue;
    }
    if (dbl || single) {
      ++i;
      continue;
    }
    size_t op_end = 0;
    bool dup = false;
    if (c == '>') {
      op_end = i + 1;
      if (op_end < s.size() && s[op_end] == '&')
        dup = true, ++op_end;
      else if (op_end < s.size() && (s[op_end] == '>' || s[op_end] == '|'))
        ++op_end;
    } else if (((c >= '0' && c <= '9') || c == '&') && i + 1 < s.size() && s[i + 1] == '>') {
      op_end = i + 2;
      if (op_end < s.size() && s[op_end] == '&')
        dup = true, ++op_end;
      else if (op_end < s.size() && (s[op_end] == '>' || s[op_end] == '|'))
        ++op_end;
    } else {
      ++i;
      continue;
    }
    size_t j = op_end;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    if (j >= s.size()) break;
    std::string word;
    if (s[j] == '"' || s[j] == '\'') {
      if (j + 1 >= s.size()) break;
      size_t q = s.find(s[j], j + 1);
      word = std::string(s.substr(j + 1, (q == std::string_view::npos ? s.size() : q) - j - 1));
    } else {
      size_t e = j;
      while (e < s.size() && std::string_view("\t\n &;>|").find(s[e]) == std::string_view::npos) ++e;
      word = std::string(s.substr(j, e - j));
    }
    bool digits = !word.empty() && std::all_of(word.begin(), word.end(), [](char d) { return d >= '0' && d <= '9'; });
    if (!word.empty() && word[0] != '&' && !word.starts_with("/dev/") && !(dup && (word == "-" || digits)))
      out.push_back(word);
    dbl = single = false;
    i = j;
  }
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

}  // namespace

std::optional<std::string> utf8_text(const fs::path& path) {
  const std::string& s = path.native();
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return std::nullopt;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return std::nullopt;
    i += n;
  }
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
    if (w.starts_with("~/")) return *home / fs::path(w.substr(2));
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

std::vector<TargetWord> write_targets_in(std::string_view command, const std::optional<std::string>& dir) {
  std::vector<TargetWord> out;
  const DirState initial{dir, true, false};
  std::vector<ReadSegment> segments = read_segments(command, dir);
  CommandClassification c = classify_command(command);
  if (c.redirect_analysis) {
    for (const auto& r : c.redirect_analysis->redirects) {
      if (r.kind > bash_ast::kRedirectDupWord || !r.target || r.target->starts_with("/dev/")) continue;
      out.push_back(target(*r.target, dir_at(segments, r.offset, initial)));
    }
  } else {
    std::vector<std::string> words;
    fallback_redirect_scan(command, words);
    for (auto& w : words) out.push_back(target(std::move(w), initial));
  }
  for (const auto& seg : segments) {
    const SimpleCommand& sc = seg.command;
    if (!sc.program) continue;
    std::string base = sc.base_name();
    if (base == "touch" || base == "tee") {
      for (const auto& a : sc.args) {
        const std::string& v = SimpleCommand::value(a);
        if (v.empty() || !starts_with_dash(v)) out.push_back(target(v, seg.dir));
      }
    } else if (base == "cp" || base == "mv") {
      std::optional<std::string> explicit_target;
      std::vector<std::string> operands;
      for (size_t k = 0; k < sc.args.size(); ++k) {
        const std::string& v = SimpleCommand::value(sc.args[k]);
        if (v == "-t" && k + 1 < sc.args.size())
          explicit_target = SimpleCommand::value(sc.args[k + 1]);
        else if (v.starts_with("--target-directory="))
          explicit_target = v.substr(19);
        if (v.empty() || !starts_with_dash(v)) operands.push_back(v);
      }
      if (explicit_target)
        out.push_back(target(*explicit_target, seg.dir));
      else if (operands.size() >= 2)
        out.push_back(target(operands.back(), seg.dir));
    }
  }
  return out;
}

std::vector<std::string> write_targets(std::string_view command) {
  std::vector<std::string> out;
  for (auto& t : write_targets_in(command, std::nullopt)) out.push_back(std::move(t.word));
  return out;
}

std::vector<TargetWord> deletion_targets_in(std::string_view command, const std::optional<std::string>& dir) {
  std::vector<TargetWord> out;
  for (const auto& seg : read_segments(command, dir)) {
    const SimpleCommand& sc = seg.command;
    std::string base = sc.base_name();
    if (!sc.program || !(base == "rm" || base == "srm" || base == "shred" || base == "unlink")) continue;
    bool operands_only = false;
    for (const auto& a : sc.args) {
      if (!operands_only && a.literal && *a.literal == "--") {
        operands_only = true;
        continue;
      }
      // An unreadable word keeps its text, so a pattern is judged by its directory.
      std::string v = a.literal ? *a.literal : a.raw;
      if (!operands_only && starts_with_dash(v)) continue;
      out.push_back(target(std::move(v), seg.dir));
    }
  }
  return out;
}

std::vector<std::string> extract_deletion_targets(std::string_view command) {
  std::vector<std::string> out;
  for (auto& t : deletion_targets_in(command, std::nullopt)) out.push_back(std::move(t.word));
  return out;
}

std::optional<std::string> check_write_targets(std::string_view command, const std::vector<fs::path>& candidates) {
  // The targets as seen from each candidate directory (a "cd" in the command moves on from there).
  std::vector<std::vector<TargetWord>> per_candidate;
  if (candidates.empty()) per_candidate.push_back(write_targets_in(command, std::nullopt));
  for (const auto& c : candidates) per_candidate.push_back(write_targets_in(command, utf8_text(c)));
  const size_t count = per_candidate.front().size();
  for (size_t i = 0; i < count; ++i) {
    std::vector<fs::path> resolved;
    for (const auto& targets : per_candidate) {
      const TargetWord& t = targets[i];
      resolved.push_back(is_relative_target(t.word) ? resolve_target(t.word, t.dir)
                                                    : resolve_target(t.word, std::nullopt));
    }
    for (const auto& p : resolved)
      if (auto refusal = path_policy::check_write(p)) return refusal;
  }
  return std::nullopt;
}

std::optional<path_policy::ReadBlock> write_ask_target(std::string_view command,
                                                       const std::optional<std::string>& dir) {
  auto targets = write_targets_in(command, dir);
  if (targets.empty()) return std::nullopt;
  path_policy::ReadClassifier classifier;
  for (const auto& t : targets)
    if (auto block = classifier.classify_write(resolve_target(t.word, t.dir))) return block;
  return std::nullopt;
}

std::vector<fs::path> outside_write_targets(std::string_view command, const std::optional<fs::path>& cwd,
                                            const std::optional<std::string>& dir, const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  if (!cwd) return out;
  std::optional<std::string> text = dir ? dir : utf8_text(*cwd);
  auto targets = write_targets_in(command, text);
  if (targets.empty()) return out;
  WriteScope scope = WriteScope::make(*cwd, roots);
  auto report = [&](fs::path p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  for (const auto& t : targets) {
    if (has_any(t.word, "$*?`")) continue;
    if (!t.dir_known && is_relative_target(t.word)) {
      report(path_policy::normalize_path(t.word));  // after a "cd" nobody can follow
      continue;
    }
    fs::path p = resolve_target(t.word, t.dir);
    if (path_policy::starts_with_path(path_policy::normalize_path(p), "/dev")) continue;
    if (scope.contains(p, true)) continue;
    auto physical = path_policy::physical_path(p, true);
    report(physical ? *physical : path_policy::normalize_path(p));
  }
  return out;
}

std::optional<fs::path> outside_deletion_target(std::string_view command, const std::optional<fs::path>& cwd,
                                                const std::optional<std::string>& dir,
                                                const std::vector<fs::path>& roots) {
  if (!cwd) return std::nullopt;
  std::optional<std::string> text = dir ? dir : utf8_text(*cwd);
  auto targets = deletion_targets_in(command, text);
  if (targets.empty()) return std::nullopt;
  WriteScope scope = WriteScope::make(*cwd, roots);
  for (const auto& t : targets) {
    std::string word = pattern_directory(t.word);
    if (!t.dir_known && is_relative_target(word)) return path_policy::normalize_path(word);
    fs::path p = resolve_target(word, t.dir);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    if (!scope.contains(p, false)) return p;
  }
  return std::nullopt;
}

}  // namespace lumadrift::agent::bash_security
