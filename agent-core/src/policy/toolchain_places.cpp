/*
 * Keeps one fixed table of home-folder patterns and answers two questions from it: which places
 * exist on disk, and whether a relative path lies in one by its text alone. Both go through
 * toolchain_places() and pattern_matches, so a new entry reaches both. Separately,
 * git_identity_text runs read_identity over two configuration files in turn and writes the name
 * and email it kept into a fresh text. The shared tables are built on first use and stay
 * unchanged, so no order of calls is needed.
 */
#include "agent-core/src/policy/toolchain_places.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/base/ascii.h"

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;

const std::vector<ToolchainPlace>& toolchain_places() {
  using enum PlaceAccess;
  // Allocated once and not freed, so the returned reference stays valid even while other static
  // objects are being destroyed.
  static const std::vector<ToolchainPlace>* const table = new std::vector<ToolchainPlace>{
      // Shell start-up files: a login shell reads them; the sandbox never lets them change.
      {".bashrc", ReadOnly},
      {".bash_profile", ReadOnly},
      {".bash_login", ReadOnly},
      {".bash_aliases", ReadOnly},
      {".profile", ReadOnly},
      {".zshrc", ReadOnly},
      {".zshenv", ReadOnly},
      {".zprofile", ReadOnly},
      {".zlogin", ReadOnly},
      {".inputrc", ReadOnly},
      // Programs installed for the user, and the toolchain managers' own trees.
      {".local/bin", ReadOnly},
      {".local/lib/python*", ReadOnly},
      {".cargo/bin", ReadOnly},
      {".cargo/env", ReadOnly},
      {".cargo/config.toml", ReadOnly},
      {".rustup", ReadOnly},
      {".nvm", ReadOnly},
      {".volta", ReadOnly},
      {".local/share/fnm", ReadOnly},
      {".pyenv", ReadOnly},
      {".rbenv", ReadOnly},
      {".asdf", ReadOnly},
      {".sdkman", ReadOnly},
      {".ghcup", ReadOnly},
      {".bun/bin", ReadOnly},
      {".deno/bin", ReadOnly},
      {"go/bin", ReadOnly},
      {".config/go/env", ReadOnly},
      // Download and build caches: a build inside fills them as a build outside would.
      {".cargo/registry", Writable},
      {".cargo/git", Writable},
      {".npm", Writable},
      {".cache/pip", Writable},
      {".cache/uv", Writable},
      {".cache/pypoetry", Writable},
      {".cache/yarn", Writable},
      {".cache/node-gyp", Writable},
      {".local/share/pnpm/store", Writable},
      {".cache/ccache", Writable},
      {".ccache", Writable},
      {".cache/sccache", Writable},
      {".m2/repository", Writable},
      {".gradle/caches", Writable},
      {".gradle/wrapper", Writable},
      {"go/pkg/mod", Writable},
      {".cache/go-build", Writable},
      {".cache/deno", Writable},
  };
  return *table;
}

namespace {

bool pattern_matches(std::string_view pattern, std::string_view name) {
  // The star may stand for no text: "python*" takes "python3.12" and also plain "python".
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

// The pattern's components; only the last may hold "*".
std::vector<std::string> parts_of(std::string_view pattern) {
  std::vector<std::string> parts;
  for (const auto& p : fs::path(pattern)) parts.push_back(p.native());
  return parts;
}

}  // namespace

std::vector<HomePlace> existing_toolchain_places(const fs::path& home) {
  std::vector<HomePlace> out;
  for (const ToolchainPlace& place : toolchain_places()) {
    const std::string_view pattern = place.pattern;
    std::error_code ec;
    if (!pattern.ends_with('*')) {
      const fs::path p = home / pattern;
      // symlink_status looks at the entry itself, so a dangling symbolic link still counts as
      // existing. With the error code a missing entry is skipped and does not throw.
      if (fs::exists(fs::symlink_status(p, ec))) out.push_back({p, place.access});
      continue;
    }
    const fs::path rel(pattern);
    // ".local/lib/python*" gives the folder ".local/lib" below home and the stem "python*".
    const fs::path folder = home / rel.parent_path();
    const std::string stem = rel.filename().native();
    std::vector<fs::path> found;
    // A folder that is missing or cannot be opened sets ec, which ends the loop with no match; an
    // error midway keeps what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (pattern_matches(stem, it->path().filename().native())) found.push_back(it->path());
    // Directory order is unspecified, so sorting makes the result repeatable. The order is by
    // text: python3.12 comes before python3.9.
    std::sort(found.begin(), found.end());
    for (auto& p : found) out.push_back({std::move(p), place.access});
  }
  return out;
}

// Compares whole components, so ".cargo/bin/x" is inside ".cargo/bin" but ".cargo/binary" is not.
// The disk is not consulted and ".." is not resolved, which is why the argument must already be
// lexically normal.
bool in_toolchain_place(const fs::path& relative) {
  // Every file a search lists in such a place is judged here: the patterns are split once.
  static const std::vector<std::vector<std::string>>* const split = [] {
    auto* all = new std::vector<std::vector<std::string>>;
    for (const ToolchainPlace& place : toolchain_places()) all->push_back(parts_of(place.pattern));
    return all;
  }();
  std::vector<std::string> path;
  // A trailing slash yields an empty component; dropping it makes ".npm/" equal to ".npm".
  for (const auto& p : relative)
    if (!p.empty() && p != ".") path.push_back(p.native());
  for (const std::vector<std::string>& parts : *split) {
    // A path with fewer components lies above the place: ".cargo" has one, ".cargo/bin" two.
    if (path.size() < parts.size()) continue;
    bool match = true;
    // Components past the end of the pattern are not compared, so whatever lies below a place
    // belongs to it.
    for (size_t i = 0; i < parts.size() && match; ++i)
      match = i + 1 == parts.size() ? pattern_matches(parts[i], path[i]) : parts[i] == path[i];
    if (match) return true;
  }
  return false;
}

namespace {

// The "[user]" name and email of one configuration file, as git reads the simple forms.
void read_identity(const fs::path& file, std::optional<std::string>& name, std::optional<std::string>& email) {
  // A file that cannot be opened yields no lines, and both values keep what an earlier call set.
  std::ifstream in(file);
  bool in_user = false;
  for (std::string line; std::getline(in, line);) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == '#' || t.front() == ';') continue;
    if (t.front() == '[') {
      const size_t close = t.find(']');
      // For "[User]" close is 5, the text between is "User", and lower case makes it match. A
      // header with a subsection, or without "]", ends the section.
      in_user = close != std::string_view::npos && ascii_lower(trim(t.substr(1, close - 1))) == "user";
      continue;
    }
    if (!in_user) continue;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ascii_lower(trim(t.substr(0, eq)));
    std::string_view raw = trim(t.substr(eq + 1));
    std::string value;
    if (raw.starts_with('"')) {
      const size_t close = raw.find('"', 1);
      if (close == std::string_view::npos) continue;
      value = std::string(raw.substr(1, close - 1));
    } else {
      // Outside quotes a comment starts the rest of the line.
      value = std::string(trim(raw.substr(0, raw.find_first_of("#;"))));
    }
    // The values are later written between quotes without escaping, so one holding a quote or
    // backslash is dropped. A skipped or empty value leaves the earlier one in place.
    if (value.find_first_of("\\\"\r\n") != std::string::npos || value.empty()) continue;
    if (key == "name") name = value;
    if (key == "email") email = value;
  }
}

}  // namespace

std::optional<std::string> git_identity_text(const fs::path& home) {
  std::optional<std::string> name, email;
  read_identity(home / ".gitconfig", name, email);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative XDG_CONFIG_HOME falls back to ".config". This file is read second
  // so that its values replace those of ".gitconfig".
  const fs::path config = xdg && fs::path(xdg).is_absolute() ? fs::path(xdg) : home / ".config";
  read_identity(config / "git/config", name, email);
  if (!name && !email) return std::nullopt;
  std::string text = "[user]\n";
  if (name) text += "\tname = \"" + *name + "\"\n";
  if (email) text += "\temail = \"" + *email + "\"\n";
  return text;
}

}  // namespace lumadrift::agent::sandbox
