/*
 * Reads git config text into flat entries, judges single entries against a fixed list of permitted
 * keys, and writes entries back as config text. parse_git_config feeds one Reader line by line,
 * and the Reader remembers the current section header, so lines must come in file order. One line
 * that cannot be read makes the whole result nothing, so a caller never gets a partial list.
 * Section and key names come out in lower case, which allowed_git_config_entry relies on because
 * it compares exactly.
 */
#include "agent-core/src/sandbox/git_config.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace lumadrift::agent::sandbox {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Newline is absent because parse_git_config has already cut the text there. Carriage return is
// included, so a line ending in CRLF reads like one ending in LF.
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

size_t skip_space(std::string_view line, size_t at) {
  while (at < line.size() && space(line[at])) ++at;
  return at;
}

bool rest_is_blank(std::string_view line, size_t at) {
  at = skip_space(line, at);
  return at == line.size() || line[at] == '#' || line[at] == ';';
}

// The header fields carry over between lines: a key is stored with the last header read. A failed
// line can leave them half changed, so reading must stop there, as parse_git_config does.
struct Reader {
  std::string section, subsection;
  bool has_subsection = false, in_section = false;
  std::vector<GitConfigEntry> entries;

  // "[name]", "[name \"sub\"]" or "[name.sub]"; returns where the header ends, npos when unreadable.
  size_t header(std::string_view line, size_t at) {
    ++at;  // '['
    size_t start = at;
    while (at < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '-' || line[at] == '.'))
      ++at;
    if (at == start || at >= line.size()) return std::string_view::npos;
    std::string name(line.substr(start, at - start));
    has_subsection = false;
    subsection.clear();
    if (line[at] == ']') {
      // The split is at the first dot: "[branch.Main]" gives section "branch" and subsection
      // "main", whereas [branch "Main"] keeps its capital.
      const size_t dot = name.find('.');
      if (dot != std::string::npos) {
        // The old form: the subsection is compared in lower case.
        subsection = lower(name.substr(dot + 1));
        has_subsection = true;
        name = name.substr(0, dot);
        if (name.empty() || subsection.empty()) return std::string_view::npos;
      }
      section = lower(name);
      in_section = true;
      return at + 1;
    }
    if (!space(line[at]) || name.find('.') != std::string::npos) return std::string_view::npos;
    at = skip_space(line, at);
    if (at >= line.size() || line[at] != '"') return std::string_view::npos;
    ++at;
    for (;;) {
      if (at >= line.size()) return std::string_view::npos;
      char c = line[at++];
      if (c == '"') break;
      // A backslash here only takes the next character as it stands, so \n gives the letter n,
      // unlike in a value.
      if (c == '\\') {
        if (at >= line.size()) return std::string_view::npos;
        c = line[at++];
      }
      subsection += c;
    }
    if (at >= line.size() || line[at] != ']') return std::string_view::npos;
    section = lower(name);
    has_subsection = true;
    in_section = true;
    return at + 1;
  }

  // Appends to out, so the caller must pass it empty, and its content counts only when true is
  // returned. For "a b  # note" the loop collects "a b" and two blanks, kept stays at 3, and the
  // final resize leaves "a b".
  bool value(std::string_view line, size_t at, std::string& out) {
    at = skip_space(line, at);
    bool quoted = false;
    size_t kept = 0;  // length without trailing blanks outside quotes
    for (; at < line.size(); ++at) {
      char c = line[at];
      if (!quoted && (c == '#' || c == ';')) break;
      if (c == '"') {
        quoted = !quoted;
        // Blanks before an opening quote or inside the quotes belong to the value. With "a " in
        // quotes followed by more blanks, kept is 2 at the closing quote, so the quoted blank
        // stays and the later ones go.
        kept = out.size();
        continue;
      }
      if (c == '\\') {
        if (++at >= line.size()) return false;  // a continued line
        switch (line[at]) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case '"': c = '"'; break;
          case '\\': c = '\\'; break;
          default: return false;
        }
        out += c;
        kept = out.size();
        continue;
      }
      out += c;
      if (quoted || !space(c)) kept = out.size();
    }
    if (quoted) return false;
    out.resize(kept);
    return true;
  }

  bool line(std::string_view text) {
    size_t at = skip_space(text, 0);
    if (rest_is_blank(text, at)) return true;
    if (text[at] == '[') {
      at = header(text, at);
      if (at == std::string_view::npos) return false;
      // git reads a key written on the header's own line too.
      return rest_is_blank(text, at) || line(text.substr(at));
    }
    // A key before the first header belongs to no section, so the text counts as unreadable.
    if (!in_section || !std::isalpha(static_cast<unsigned char>(text[at]))) return false;
    size_t start = at;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '-')) ++at;
    // A key without an equals sign means true: "bare" alone keeps the preset "true", while "bare
    // =" clears it and gives an empty value.
    GitConfigEntry entry{section, subsection, lower(text.substr(start, at - start)), "true", has_subsection};
    at = skip_space(text, at);
    if (at < text.size() && text[at] == '=') {
      entry.value.clear();
      if (!value(text, at + 1, entry.value)) return false;
    } else if (!rest_is_blank(text, at)) {
      return false;
    }
    entries.push_back(std::move(entry));
    return true;
  }
};

bool one_of(const std::string& s, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* item) { return s == item; });
}

}  // namespace

std::string GitConfigEntry::text() const {
  return has_subsection ? fmt::format("{}.{}.{}={}", section, subsection, name, value)
                        : fmt::format("{}.{}={}", section, name, value);
}

std::optional<std::vector<GitConfigEntry>> parse_git_config(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Reader reader;
  while (!text.empty()) {
    // The last line may lack its newline: find then gives npos, which is cut to the text's length,
    // and the second min keeps the removal within the text.
    const size_t end = std::min(text.find('\n'), text.size());
    if (!reader.line(text.substr(0, end))) return std::nullopt;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return std::move(reader.entries);
}

// Anything not listed is refused, such as core.hookspath. The has_subsection flag picks the list,
// not an empty subsection, so url under a plain [remote] is refused and so is bare under [core
// "x"]. Only the submodule update key has its value checked; the others are judged by name alone.
bool allowed_git_config_entry(const GitConfigEntry& e) {
  const std::string& s = e.section;
  const std::string& n = e.name;
  if (!e.has_subsection) {
    if (s == "core")
      return one_of(n, {"repositoryformatversion", "filemode", "bare", "logallrefupdates", "ignorecase", "symlinks",
                        "precomposeunicode", "worktree", "sharedrepository", "sparsecheckout", "sparsecheckoutcone",
                        "autocrlf", "eol", "safecrlf", "untrackedcache", "splitindex", "quotepath"});
    // The extensions git 2.39 knows; an unknown one makes git refuse the repository, which is safe,
    // but nothing writes one.
    if (s == "extensions")
      return one_of(n, {"objectformat", "worktreeconfig", "partialclone", "preciousobjects", "noop", "noop-v1"});
    if (s == "submodule") return n == "active";
    if (s == "user") return one_of(n, {"name", "email"});
    if (s == "index") return one_of(n, {"sparse", "version"});
    if (s == "lfs") return n == "repositoryformatversion";
    // What git's own hints ask for (divergent branches, a first push); none of them names a program.
    if (s == "pull") return one_of(n, {"rebase", "ff"});
    if (s == "push") return one_of(n, {"default", "autosetupremote"});
    if (s == "fetch") return n == "prune";
    if (s == "rebase") return one_of(n, {"autostash", "autosquash"});
    if (s == "merge") return n == "ff";
    if (s == "color") return n == "ui";
    return false;
  }
  if (s == "remote")
    return one_of(n, {"url", "pushurl", "fetch", "push", "mirror", "tagopt", "prune", "prunetags", "promisor",
                      "partialclonefilter"});
  if (s == "branch") return one_of(n, {"remote", "merge", "rebase", "pushremote", "description"});
  if (s == "submodule") {
    // "!command" as the update mode runs the command on the next `git submodule update`.
    if (n == "update") return one_of(lower(e.value), {"checkout", "rebase", "merge", "none"});
    return one_of(n, {"url", "active", "branch", "fetchrecursesubmodules", "ignore", "shallow"});
  }
  return false;
}

// Entries hold no comments and no sections without keys, so neither comes back in the output, and
// a key read without a value is written as "= true".
std::string render_git_config(const std::vector<GitConfigEntry>& entries) {
  auto quote = [](const std::string& v) {
    // Quotes go where the Reader would otherwise trim or cut the value: a blank at either end, or
    // a # or ; that would start a comment. The empty test must come first, since front and back
    // need at least one character.
    bool plain = !v.empty() && !space(v.front()) && !space(v.back());
    std::string body;
    for (char c : v) {
      if (c == '"' || c == '\\') {
        body += '\\';
        body += c;
      } else if (c == '\n') {
        body += "\\n";
      } else if (c == '\t') {
        body += "\\t";
      } else if (c == '\b') {
        body += "\\b";
      } else {
        if (c == '#' || c == ';') plain = false;
        body += c;
      }
    }
    return plain ? body : "\"" + body + "\"";
  };
  std::string out, current;
  for (const auto& e : entries) {
    std::string head;
    if (e.has_subsection) {
      std::string sub;
      for (char c : e.subsection) {
        if (c == '"' || c == '\\') sub += '\\';
        sub += c;
      }
      head = fmt::format("[{} \"{}\"]", e.section, sub);
    } else {
      head = fmt::format("[{}]", e.section);
    }
    // A header is written only when it differs from the one before, which keeps the entries in
    // order: remote, branch and remote again give three headers, not a merged section.
    if (head != current) out += head + "\n";
    current = head;
    out += fmt::format("\t{} = {}\n", e.name, quote(e.value));
  }
  return out;
}

}  // namespace lumadrift::agent::sandbox
