#include "agent-core/src/permission/grant_keys.h"

#include <algorithm>

#include "agent-core/src/permission/grant_options.h"

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/operand_roles.h"
#include "agent-core/src/bash_security/sed_script.h"
#include "agent-core/src/bash_security/simple_command.h"
#include "agent-core/src/policy/path_policy.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::permission {
namespace fs = std::filesystem;
namespace {

struct ProgramEntry {
  std::string_view name;
  bool operation_letter;
  bool toolchain;
  std::vector<std::string_view> with_value;
  std::vector<std::string_view> without_value;
  // Global options that make the program run code of the caller's choosing: a grant never covers them.
  std::vector<std::string_view> runs_code;
};

const std::vector<ProgramEntry>& programs() {
  static const std::vector<ProgramEntry>* const table = new std::vector<ProgramEntry>{
      {"git",
       false,
       false,
       {"--namespace", "--super-prefix"},
       {"-p", "--paginate", "-P", "--no-pager", "--bare", "--no-replace-objects", "--literal-pathspecs",
        "--glob-pathspecs", "--noglob-pathspecs", "--icase-pathspecs", "--no-optional-locks"},
       // -c core.fsmonitor=..., core.pager, alias.*; --config-env likewise; --exec-path picks the
       // programs git runs; -C, --git-dir and --work-tree point it at a repository whose own
       // configuration can run programs.
       {"-c", "--config-env", "--exec-path", "-C", "--git-dir", "--work-tree"}},
      {"npm",
       false,
       false,
       {"--prefix", "-w", "--workspace", "--userconfig", "--registry", "--cache", "--loglevel"},
       {"-g", "--global", "-s", "--silent", "-q", "--quiet", "--verbose", "-ws", "--workspaces", "--no-color"},
       // A configuration file can name the shell that runs scripts.
       {"--userconfig"}},
      {"pnpm",
       false,
       false,
       {"-C", "--dir", "--filter", "-F", "--workspace-dir"},
       {"-r", "--recursive", "-w", "--workspace-root", "-s", "--silent", "--color", "--no-color"},
       {}},
      {"yarn", false, false, {"--cwd"}, {"-s", "--silent", "--verbose", "--no-progress"}, {}},
      {"cargo",
       false,
       true,
       {"-C", "--config", "-Z", "--color"},
       {"-v", "-vv", "--verbose", "-q", "--quiet", "--frozen", "--locked", "--offline"},
       // --config can set a rustc wrapper or a runner.
       {"--config"}},
      {"pip",
       false,
       false,
       {"--python", "--log", "--proxy", "--cache-dir", "--cert"},
       {"-v", "--verbose", "-q", "--quiet", "--isolated", "--no-cache-dir", "--disable-pip-version-check",
        "--require-virtualenv", "--no-color"},
       {}},
      {"pip3",
       false,
       false,
       {"--python", "--log", "--proxy", "--cache-dir", "--cert"},
       {"-v", "--verbose", "-q", "--quiet", "--isolated", "--no-cache-dir", "--disable-pip-version-check",
        "--require-virtualenv", "--no-color"},
       {}},
      {"uv",
       false,
       false,
       {"--directory", "--project", "--cache-dir", "--config-file", "--color"},
       {"-q", "--quiet", "-v", "--verbose", "--offline", "--no-cache", "-n", "--no-progress", "--native-tls"},
       {}},
      {"poetry",
       false,
       false,
       {"-C", "--directory", "-P", "--project"},
       {"-q", "--quiet", "-v", "-vv", "-vvv", "--verbose", "-n", "--no-interaction", "--ansi", "--no-ansi",
        "--no-plugins", "--no-cache"},
       {}},
      {"docker",
       false,
       false,
       {"--context", "-c", "-H", "--host", "--config", "-l", "--log-level"},
       {"-D", "--debug", "--tls", "--tlsverify"},
       {}},
      {"podman",
       false,
       false,
       {"--connection", "-c", "--url", "--root", "--runroot", "--log-level"},
       {"--remote", "-r"},
       {}},
      {"kubectl",
       false,
       false,
       {"-n", "--namespace", "--context", "--kubeconfig", "--cluster", "--user", "-s", "--server", "--as", "--token"},
       {"--insecure-skip-tls-verify"},
       {}},
      {"systemctl",
       false,
       false,
       {"-H", "--host", "-M", "--machine", "-t", "--type", "--state", "-p", "--property"},
       {"--user", "--system", "--global", "--no-pager", "-q", "--quiet", "--no-block", "-a", "--all", "-l", "--full"},
       {}},
      {"brew", false, false, {}, {"-v", "--verbose", "-d", "--debug", "-q", "--quiet"}, {}},
      {"apt",
       false,
       false,
       {"-o", "-c", "-t"},
       {"-y", "--yes", "--assume-yes", "-q", "-qq", "--quiet", "-s", "--simulate", "--no-install-recommends"},
       {}},
      {"apt-get",
       false,
       false,
       {"-o", "-c", "-t"},
       {"-y", "--yes", "--assume-yes", "-q", "-qq", "--quiet", "-s", "--simulate", "--no-install-recommends"},
       {}},
      {"dnf",
       false,
       false,
       {"-c", "--config", "--installroot", "--releasever", "--repo", "--enablerepo", "--disablerepo", "-x",
        "--exclude"},
       {"-y", "--assumeyes", "-q", "--quiet", "-v", "--verbose", "--refresh", "-C", "--cacheonly"},
       {}},
      {"pacman", true, false, {}, {}, {}},
  };
  return *table;
}

bool listed(const std::vector<std::string_view>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

std::string display(const fs::path& p) { return utf8_or_replacement(p.native()); }

// Programs that run code or commands of the caller's choosing: a grant for them would cover anything.
bool runs_anything(const bash_security::SimpleCommand& sc, const std::string& base) {
  static constexpr std::string_view runners[] = {
      "sh",       "bash",    "dash",   "zsh",      "ksh",         "mksh",     "fish",   "csh",    "tcsh",    "busybox",
      "eval",     "source",  ".",      "exec",     "xargs",       "parallel", "watch",  "env",    "sudo",    "doas",
      "su",       "runuser", "pkexec", "setsid",   "nsenter",     "unshare",  "chroot", "alias",  "unalias", "export",
      "declare",  "typeset", "local",  "readonly", "set",         "shopt",    "trap",   "enable", "hash",    "builtin",
      "command",  "npx",     "pnpx",   "bunx",     "uvx",         "pipx",     "script", "expect", "flock",   "nohup",
      "time",     "timeout", "nice",   "ionice",   "stdbuf",      "strace",   "ltrace", "gdb",    "fc",      "coproc",
      "function", "crontab", "at",     "batch",    "systemd-run", "umask"};
  for (auto r : runners)
    if (base == r) return true;
  // The next command would be judged by names that no longer mean what they say.
  if (bash_security::changes_shell_state(sc)) return true;
  if (bash_security::evaluates_subscripts(sc)) return true;
  // Files named inside another file ("tar -cf x.tar -T list") are read where no word shows them.
  for (const auto& w : bash_security::operand_roles(sc))
    if (w.role == bash_security::OperandRole::List) return true;
  auto any_arg = [&](auto&& pred) {
    for (const auto& a : sc.args)
      if (pred(bash_security::SimpleCommand::value(a))) return true;
    return false;
  };
  if (base == "find")
    return any_arg([](const std::string& v) {
      return v.starts_with("-exec") || v.starts_with("-ok") || v == "-delete" || v.starts_with("-fprint") ||
             v == "-fls";
    });
  if (base == "awk" || base == "gawk" || base == "mawk" || base == "nawk" || base == "busybox")
    return any_arg([](const std::string& v) {
      // Besides commands, pipes and output files: "@load" and "@include" bring code, "@f()" calls
      // any function by name, and the options that name a program file or an extension load one.
      const bool short_option = v.size() > 1 && v[0] == '-' && v[1] != '-';
      return v.find("system") != std::string::npos || v.find('|') != std::string::npos ||
             v.find('>') != std::string::npos || v.find("getline") != std::string::npos ||
             v.find('@') != std::string::npos || v.find("ARGV") != std::string::npos ||
             v.find("ARGC") != std::string::npos || (short_option && v.find_first_of("filE") != std::string::npos) ||
             v.starts_with("--file") || v.starts_with("--include") || v.starts_with("--load") ||
             v.starts_with("--exec") || v.starts_with("--source");
    });
  static constexpr std::string_view interpreters[] = {"python", "python3", "python2", "perl", "ruby",    "node",
                                                      "deno",   "bun",     "php",     "lua",  "Rscript", "osascript",
                                                      "tclsh",  "pwsh",    "vim",     "nvim", "vi",      "emacs"};
  for (auto i : interpreters)
    if (base == i || (base.starts_with(i) && base.size() > i.size() && base[i.size()] >= '0' && base[i.size()] <= '9'))
      return any_arg([](const std::string& v) {
        // Short options come in clusters: "perl -pe CODE", "perl -lne CODE", "python3 -Bc CODE".
        const bool cluster = v.size() > 1 && v[0] == '-' && v[1] != '-';
        return (cluster && v.find_first_of("ceErpx") != std::string::npos) || v == "--eval" || v == "--print" ||
               v.starts_with("+") || v == "--cmd";
      });
  // jq modules are files found on a search path: a program that imports one reads it as code.
  if (base == "jq" || base == "gojq")
    return any_arg([](const std::string& v) {
      return v.find("import") != std::string::npos || v.find("include") != std::string::npos;
    });
  if (base == "sed") {
    // "e" and the "e" flag of "s" run shell commands; a script file may hold anything.
    auto effects = bash_security::sed_effects(sc);
    return effects.runs_commands || effects.unreadable;
  }
  if (base == "git")
    return any_arg([](const std::string& v) {
      return v.starts_with("--output") || v.starts_with("--exec") || v.starts_with("--upload-pack") ||
             v.starts_with("--receive-pack") || v == "-u" || v.starts_with("--ext-diff") || v == "--textconv" ||
             v.starts_with("--template") || v == "--open-files-in-pager" || v == "-O" || v.starts_with("--config");
    });
  return false;
}

// A literal operand that leaves the folder the command runs in: absolute, in the home folder or
// climbing with "..". Such operands are part of the key, so a grant names the places it reaches.
std::optional<std::string> outside_operand(const std::string& v) {
  std::string_view w = v;
  if (size_t eq = w.find('='); eq != std::string_view::npos && w.starts_with("-"))
    w = w.substr(eq + 1);
  else if (w.starts_with("-"))
    return std::nullopt;
  bool climbs = w == ".." || w.starts_with("../") || w.find("/../") != std::string_view::npos || w.ends_with("/..");
  if (w.starts_with("/") || w.starts_with("~") || climbs) return std::string(v);
  return std::nullopt;
}

// The key of the program and its subcommand, and where the words the subcommand's own table judges begin.
struct ProgramKey {
  std::string key;
  // The key a table is looked up under: the base name instead of the program as written.
  std::string table_key;
  size_t rest = 0;
};
std::optional<ProgramKey> program_key(const bash_security::SimpleCommand& sc);

// One simple command's key, with what it carries beyond what its program's table knows.
struct CommandKey {
  std::string key;
  // The key a grant of the program alone has, and the first word that grant does not cover.
  std::string program;
  std::optional<std::string> unknown_word;
};

std::optional<CommandKey> key_of(const bash_security::SimpleCommand& sc) {
  if (!sc.program || sc.program_unreadable || sc.altered_environment) return std::nullopt;
  if (runs_anything(sc, sc.base_name())) return std::nullopt;
  auto program = program_key(sc);
  if (!program) return std::nullopt;
  std::string key = program->key;
  std::vector<CommandWord> words;
  for (const auto& a : sc.args) words.push_back(a.literal);
  const auto unknown = first_unknown_word(option_table(program->table_key), words, program->rest);
  const size_t known_end = unknown ? *unknown : words.size();
  // Installing or fetching packages: the packages are part of what the user approves.
  static constexpr std::string_view installs[] = {"install", "i",      "add",    "download", "exec",   "x",
                                                  "dlx",     "create", "global", "update",   "upgrade"};
  bool install = false;
  for (auto word : installs)
    if (key.ends_with(std::string(" ") + std::string(word))) install = key.find(' ') != std::string::npos;
  for (size_t i = 0; i < known_end; ++i) {
    const auto& a = sc.args[i];
    if (!a.literal) continue;
    if (install && !a.literal->starts_with("-") && !key.ends_with(" " + *a.literal)) {
      key += " " + *a.literal;
      continue;
    }
    if (auto outside = outside_operand(*a.literal)) key += " " + *outside;
  }
  CommandKey out{key, program->key, std::nullopt};
  if (unknown) {
    // What no table knows is named in full: a grant of it covers these words and no others.
    for (size_t i = *unknown; i < sc.args.size(); ++i) out.key += " " + bash_security::SimpleCommand::value(sc.args[i]);
    out.unknown_word = bash_security::SimpleCommand::value(sc.args[*unknown]);
  }
  return out;
}

std::optional<ProgramKey> program_key(const bash_security::SimpleCommand& sc) {
  const std::string& program = *sc.program;
  const std::string base = sc.base_name();
  const ProgramEntry* entry = nullptr;
  for (const auto& e : programs())
    if (e.name == base) entry = &e;
  if (!entry) return ProgramKey{program, base, 0};

  std::vector<std::optional<std::string>> words;
  for (const auto& a : sc.args) words.push_back(a.literal);

  if (entry->operation_letter) {
    for (size_t i = 0; i < words.size(); ++i) {
      const auto& w = words[i];
      if (!w) return std::nullopt;
      static constexpr std::pair<std::string_view, char> long_ops[] = {{"--sync", 'S'},    {"--query", 'Q'},
                                                                       {"--files", 'F'},   {"--remove", 'R'},
                                                                       {"--upgrade", 'U'}, {"--deptest", 'T'},
                                                                       {"--database", 'D'}};
      // The operation's own options are not judged here: the whole command is the operation's.
      for (const auto& [name, letter] : long_ops)
        if (*w == name) return ProgramKey{program + " -" + letter, base + " -" + letter, words.size()};
      if (w->starts_with("--") || !w->starts_with("-")) continue;
      for (size_t k = 1; k < w->size(); ++k)
        if ((*w)[k] >= 'A' && (*w)[k] <= 'Z')
          return ProgramKey{program + " -" + (*w)[k], base + " -" + (*w)[k], words.size()};
    }
    return std::nullopt;
  }

  for (size_t i = 0; i < words.size(); ++i) {
    if (!words[i]) return std::nullopt;
    const std::string& w = *words[i];
    if (entry->toolchain && w.starts_with("+")) continue;
    if (!w.starts_with("-")) return ProgramKey{program + " " + w, base + " " + w, i + 1};
    if (w == "--") return std::nullopt;
    std::string_view name = w;
    if (size_t eq = w.find('='); eq != std::string::npos) name = std::string_view(w).substr(0, eq);
    if (listed(entry->runs_code, name)) return std::nullopt;
    // "--name=value" names its option too: only a known one is passed over.
    if (w.starts_with("--") && w.find('=') != std::string::npos) {
      if (listed(entry->with_value, name)) continue;
      return std::nullopt;
    }
    if (listed(entry->with_value, w)) {
      if (i + 1 >= words.size()) return std::nullopt;
      ++i;
      continue;
    }
    if (listed(entry->without_value, w)) continue;
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether every here-document the text opens is closed by its delimiter line. Bash reads an
// unclosed one to the end of the input, substitutions included, and the parse does not always agree
// on where such a body ends; a line with one is never covered by a grant. Read from the text alone,
// so a "<<" that is not an operator (inside quotes) also counts: that only costs a question.
bool here_documents_closed(std::string_view text) {
  size_t at = 0;
  while ((at = text.find("<<", at)) != std::string_view::npos) {
    size_t i = at + 2;
    if (i < text.size() && text[i] == '<') {  // a here-string
      at = i + 1;
      continue;
    }
    const bool strip_tabs = i < text.size() && text[i] == '-';
    if (strip_tabs) ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string delimiter;
    for (; i < text.size() && text[i] != '\n' && text[i] != ' ' && text[i] != '\t' && text[i] != ';' &&
           text[i] != '&' && text[i] != '|' && text[i] != '<' && text[i] != '>' && text[i] != ')';
         ++i) {
      if (text[i] != '\'' && text[i] != '"' && text[i] != '\\') delimiter.push_back(text[i]);
    }
    if (delimiter.empty()) return false;
    size_t line = text.find('\n', i);
    bool closed = false;
    while (line != std::string_view::npos && !closed) {
      size_t start = line + 1;
      size_t end = text.find('\n', start);
      std::string_view candidate =
          text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (strip_tabs) {
        while (!candidate.empty() && candidate.front() == '\t') candidate.remove_prefix(1);
      }
      closed = candidate == delimiter;
      line = end;
    }
    if (!closed) return false;
    at = i;
  }
  return true;
}

std::optional<std::vector<CommandKey>> command_keys(std::string_view command) {
  // What the parser cannot read fully is never covered by a grant.
  auto classification = bash_security::classify_command(command);
  if (!classification.parsed || classification.has_syntax_errors || classification.unreadable_command_name)
    return std::nullopt;
  if (!here_documents_closed(command)) return std::nullopt;
  auto line = bash_security::command_line(command);
  if (!line->parsed || line->has_errors || line->commands.empty()) return std::nullopt;
  // A line that changes what later commands run (a function, a variable the shell reads) is never
  // covered: the next command would be judged by a name that no longer means what it says.
  if (line->changes_shell) return std::nullopt;
  std::vector<CommandKey> keys;
  for (const auto& at : line->commands) {
    auto key = key_of(at.command);
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
  }
  return keys;
}

}  // namespace

std::optional<std::vector<std::string>> bash_grant_keys(std::string_view command) {
  auto read = command_keys(command);
  if (!read) return std::nullopt;
  std::vector<std::string> keys;
  for (auto& k : *read) keys.push_back(std::move(k.key));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<UncoveredWord> uncovered_words(std::string_view command) {
  std::vector<UncoveredWord> out;
  if (auto read = command_keys(command))
    for (auto& k : *read)
      if (k.unknown_word) out.push_back({std::move(k.program), std::move(*k.unknown_word)});
  return out;
}

std::string file_key(std::string_view tier, const fs::path& path) {
  std::string k = "file:";
  k += tier;
  k += '\0';
  k += display(path);
  return k;
}

std::string dir_key(std::string_view tier, const fs::path& dir) {
  std::string k = "dir:";
  k += tier;
  k += '\0';
  k += display(dir);
  return k;
}

std::vector<std::string> covering_file_keys(bool write, const fs::path& path) {
  std::vector<std::string> out;
  std::vector<std::string_view> tiers =
      write ? std::vector<std::string_view>{"write"} : std::vector<std::string_view>{"read", "write"};
  bool has_parent = path.has_parent_path() && path != path.root_path();
  for (auto tier : tiers) {
    out.push_back(file_key(tier, path));
    if (has_parent) out.push_back(dir_key(tier, path.parent_path()));
  }
  return out;
}

}  // namespace lumadrift::agent::permission
