#pragma once
// Git's configuration files as git reads them, and which of their entries a sandboxed command may
// leave in a git folder: only what git itself writes for ordinary work (creating, cloning, adding
// worktrees and submodules, tracking branches). Everything else a repository's configuration can
// say (fsmonitor, hooksPath, pagers, editors, aliases, filters, includes, helpers...) may run a
// program the next time the user's git reads the folder outside the sandbox.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::sandbox {

struct GitConfigEntry {
  std::string section;     // lower case
  std::string subsection;  // as written (case matters); empty: none
  std::string name;        // lower case
  std::string value;       // unquoted; "true" for a bare name
  bool has_subsection = false;

  // "section.subsection.name=value", the form the entry is remembered and reported in.
  std::string text() const;
  bool operator==(const GitConfigEntry&) const = default;
};

// The entries of a configuration text; nothing when a line cannot be read the way git would read
// it for certain (a continued line, an unclosed quote, a NUL byte, a key before any section...).
std::optional<std::vector<GitConfigEntry>> parse_git_config(std::string_view text);

// Whether git's ordinary work writes this entry.
bool allowed_git_config_entry(const GitConfigEntry& entry);

// The configuration text of `entries` in git's own layout.
std::string render_git_config(const std::vector<GitConfigEntry>& entries);

}  // namespace lumadrift::agent::sandbox
