// The checks of a command's targets (write_targets.h): protected places a write or deletion reaches,
// lexically and through links on disk, the files a command reads, and the targets outside the
// workspace.

#include <glob.h>

#include <algorithm>
#include <unordered_set>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/kernel_paths.h"
#include "agent-core/src/bash_security/operand_roles.h"
#include "agent-core/src/bash_security/sed_script.h"
#include "agent-core/src/bash_security/simple_command.h"
#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/bash_security/write_targets_internal.h"
#include "platform/base/ascii.h"

namespace lumadrift::agent::bash_security {
namespace fs = std::filesystem;

namespace {

// Lexical and physical forms: a link already on disk may lead a harmless-looking path into a
// protected place ("lo/../.profile" with "lo" a link into the home folder).
// The names a pattern matches now, as bash's globbing finds them (dot files only where the pattern
// names the dot), at most a bounded number.
std::vector<fs::path> glob_matches(const fs::path& pattern) {
  constexpr size_t kLimit = 10000;
  std::vector<fs::path> out;
  glob_t g{};
  if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc && out.size() < kLimit; ++i) out.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  return out;
}

// A word that is a pattern and nothing else only the run can tell: judged by what it matches.
bool plain_pattern(const TargetWord& t) {
  return !t.literal && t.dir_known && t.word.find_first_of("*?[") != std::string::npos &&
         t.word.find_first_of("$`'\"\\{") == std::string::npos;
}

std::vector<fs::path> judged_forms(const TargetWord& t) {
  fs::path p = resolve_target(t.word, t.dir);
  std::vector<fs::path> out{path_policy::normalize_path(p)};
  auto add = [&](fs::path f) {
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  };
  // A pattern writes what it matches: "tee -a *" writes through a link among the matches.
  if (t.word.find_first_of("*?[") != std::string::npos && p.is_absolute())
    for (const fs::path& match : glob_matches(p)) {
      add(path_policy::normalize_path(match));
      add(path_policy::resolve_physical(match, true));
    }
  if (t.word.find("..") != std::string::npos) {
    fs::path walked = p.root_path();
    for (const auto& part : p.relative_path()) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        std::error_code ec;
        fs::path c = fs::canonical(walked, ec);
        walked = (ec ? walked : c).parent_path();
        continue;
      }
      walked /= part;
    }
    add(path_policy::normalize_path(walked));
  }
  if (auto physical = path_policy::physical_path(p, true)) add(*physical);
  // "/dev/fd/../../proc/self/root/x" is "/x" to the kernel.
  if (fs::path k = kernel_form(p); k != out.front()) {
    add(k);
    if (auto physical = path_policy::physical_path(k, true)) add(*physical);
  }
  return out;
}

// Commands that install code to run later without naming a file.
std::optional<path_policy::ReadBlock> startup_command(const SimpleCommand& sc) {
  if (!sc.program || sc.program_unreadable) return std::nullopt;
  const std::string base = sc.base_name();
  if (base == "crontab") {
    bool lists = false;
    std::vector<const bash_ast::ShellToken*> files = operands(sc, {"-u"});
    for (const auto& a : sc.args)
      if (a.literal && (*a.literal == "-l" || *a.literal == "-r" || *a.literal == "-e")) lists = true;
    if (!lists || !files.empty())
      return path_policy::ReadBlock{"crontab", "login or scheduled startup location", false};
    return std::nullopt;
  }
  if (base == "systemctl") {
    // Enabling or linking a unit puts it among what the service manager starts (the user's own
    // manager with --user): code that runs at the next login or boot.
    static constexpr std::string_view installs[] = {
        "enable",    "link",         "reenable", "preset",          "preset-all",
        "add-wants", "add-requires", "edit",     "set-environment", "import-environment"};
    static constexpr std::string_view valued[] = {"-t",        "--type", "-H",         "--host",  "-M",
                                                  "--machine", "-p",     "--property", "--state", "--root"};
    for (size_t k = 0; k < sc.args.size(); ++k) {
      const std::string& v = SimpleCommand::value(sc.args[k]);
      if (v.starts_with("-")) {
        for (auto o : valued)
          if (v == o) ++k;
        continue;
      }
      for (auto i : installs)
        if (v == i) return path_policy::ReadBlock{"systemctl " + v, "login or scheduled startup location", false};
      break;
    }
    return std::nullopt;
  }
  if (base == "git") {
    // git config <key> <value> (or --add/--replace-all), and "git -c key=value": settings that run programs.
    static constexpr std::string_view runners[] = {"core.hookspath",  "core.fsmonitor",  "core.pager",
                                                   "core.editor",     "core.sshcommand", "core.askpass",
                                                   "sequence.editor", "diff.external",   "credential.helper",
                                                   "gpg.program"};
    bool config = false;
    for (const auto& a : sc.args) {
      const std::string v = ascii_lower(SimpleCommand::value(a));
      if (v == "config") config = true;
      if (!config) continue;
      bool hit = v.starts_with("alias.") || v.starts_with("filter.") || v.starts_with("include.") ||
                 v.starts_with("includeif.");
      for (auto r : runners)
        if (v == r) hit = true;
      if (hit) return path_policy::ReadBlock{"git config " + v, "repository setting that runs programs", false};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_write_targets(std::string_view command, const std::vector<fs::path>& candidates) {
  path_policy::ResolutionMemo memo;
  // The targets as seen from each candidate directory (a "cd" in the command moves on from there).
  std::vector<std::vector<TargetWord>> per_candidate;
  if (candidates.empty()) per_candidate.push_back(write_targets_in(command, std::nullopt));
  for (const auto& c : candidates) per_candidate.push_back(write_targets_in(command, utf8_text(c)));
  const size_t count = per_candidate.front().size();
  std::unordered_set<std::string> judged;  // a path written many times is judged once
  for (size_t i = 0; i < count; ++i) {
    for (const auto& targets : per_candidate) {
      const TargetWord& t = targets[i];
      if ((!t.literal && !plain_pattern(t)) ||
          !judged.insert(t.word + '\0' + t.dir.value_or("") + (t.into ? "\1" : "")).second)
        continue;
      for (const auto& p : judged_forms(t))
        if (auto refusal = t.into ? path_policy::check_write_into(p) : path_policy::check_write(p)) return refusal;
    }
  }
  return std::nullopt;
}

std::optional<path_policy::ReadBlock> write_ask_target(std::string_view command,
                                                       const std::optional<std::string>& dir) {
  path_policy::ResolutionMemo memo;
  auto targets = write_targets_in(command, dir);
  path_policy::ReadClassifier classifier;
  std::unordered_set<std::string> judged;  // a path written many times is judged once
  for (const auto& t : targets) {
    if ((!t.literal && !plain_pattern(t)) ||
        !judged.insert(t.word + '\0' + t.dir.value_or("") + (t.linked ? "\1" : "") + (t.into ? "\2" : "")).second)
      continue;
    for (const auto& form : judged_forms(t)) {
      if (auto block = t.into ? classifier.classify_write_into(form) : classifier.classify_write(form)) return block;
      if (auto block = launcher_place(form)) return block;
      if (!t.into)
        if (auto block = protected_alias(form)) return block;
    }
    if (t.linked && (is_relative_target(t.word) || t.word.find("..") != std::string::npos))
      return path_policy::ReadBlock{t.word, "path through a link made on the same line", false};
  }
  const auto line = command_line(command);
  for (const auto& at : line->commands)
    if (auto block = startup_command(at.command)) return block;
  return std::nullopt;
}

std::vector<fs::path> read_operands(std::string_view command, const std::optional<std::string>& dir) {
  std::vector<fs::path> out;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& word, const DirState& d) {
    if (word.empty() || word.find_first_of("*?") != std::string::npos) return;
    if (is_relative_target(word) && !d.dir) return;
    fs::path p = path_policy::normalize_path(resolve_target(word, d.dir));
    if (seen.insert(p.native()).second) out.push_back(std::move(p));
  };
  const DirState initial{dir, true, false, false};
  Segments segments = read_segments(command, dir);
  for (const auto& seg : segments.list) {
    for (const auto& a : seg.command->args) {
      if (!a.literal) continue;
      const std::string& v = *a.literal;
      if (v.starts_with("-")) {
        if (size_t eq = v.find('='); eq != std::string::npos) add(v.substr(eq + 1), seg.dir);
        // A value attached to a short option ("-F/path", "-xFname"): which letter takes it is the
        // program's, so every rest of the word is read (a value starts within the first letters).
        if (!v.starts_with("--"))
          for (size_t k = 2; k < std::min<size_t>(v.size(), 16); ++k) add(v.substr(k), seg.dir);
        continue;
      }
      add(v, seg.dir);
    }
    // What the program's table says it reads, attached option values included.
    for (const RoledWord& w : operand_roles(*seg.command))
      if ((w.role == OperandRole::Read || w.role == OperandRole::Code) && w.word.literal) add(*w.word.literal, seg.dir);
    // The files a sed script reads ("r FILE", "R FILE").
    if (seg.command->program && !seg.command->program_unreadable && seg.command->base_name() == "sed")
      for (const auto& file : sed_effects(*seg.command).read) add(file, seg.dir);
  }
  const CommandClassification c = classify_command(command);
  if (c.redirect_analysis)
    for (const auto& r : c.redirect_analysis->redirects)
      if (r.kind == bash_ast::kRedirectIn && r.target) add(*r.target, dir_at(segments, r.offset, initial));
  return out;
}

std::optional<std::string> unknown_target(std::string_view command) {
  for (const auto& t : write_targets_in(command, std::nullopt))
    if (!t.literal || !literal_path(t.word)) return t.word;
  for (const auto& t : deletion_targets_in(command, std::nullopt))
    if (!t.literal || !literal_path(t.word)) return t.word;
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
  std::unordered_set<std::string> seen;
  auto report = [&](fs::path p) {
    if (seen.insert(p.native()).second) out.push_back(std::move(p));
  };
  path_policy::ResolutionMemo memo;
  std::unordered_set<std::string> judged;  // a path written many times is judged once
  for (const auto& t : targets) {
    if (!t.literal || has_any(t.word, "*?")) continue;  // the sandbox confines what only the run can tell
    if (!judged.insert(t.word + '\0' + t.dir.value_or("") + (t.dir_known ? "" : "\1")).second) continue;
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
    if (!t.literal || !literal_path(t.word)) return fs::path(t.word);
    std::string word = pattern_directory(t.word);
    if (t.linked && (is_relative_target(word) || word.find("..") != std::string::npos))
      return path_policy::normalize_path(word);
    if (!t.dir_known && is_relative_target(word)) return path_policy::normalize_path(word);
    fs::path p = resolve_target(word, t.dir);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    // "link/" and "link/*" reach below the link: what is deleted lies at its target.
    const bool below = word.ends_with("/") || word == "." || word.ends_with("/.");
    if (!scope.contains(p, below)) {
      // Through a link, the place named is the link's target.
      if (below)
        if (auto physical = path_policy::resolve_physical(p, true); physical != path_policy::normalize_path(p))
          return physical;
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace lumadrift::agent::bash_security
