#pragma once
// The environment of the agent's shell sessions: a base allowlist of nine variables plus the names
// the user chose to pass through, each with the value it has in the program's own environment; the
// store of that passthrough list ("bash_environment.json" in the data folder); the hint that tells
// the model a variable it needs exists but was not passed; and the suggestions the settings view
// offers.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/process_api/spawn_spec.h"

namespace lumadrift::agent::shell_env {

using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

std::vector<std::string> allowlist();
// Names tools commonly need, in the order the suggestions keep.
const std::vector<std::string>& well_known_names();

// Not empty; first an ASCII letter or "_", then ASCII letters, digits or "_".
bool is_valid_name(std::string_view name);
// One of the allowlist, ignoring ASCII case.
bool is_allowlisted(std::string_view name);
// Contains KEY, SECRET, TOKEN, PASSWORD, PASSWD or CREDENTIAL once ASCII letters are upper-cased.
bool is_secret_name(std::string_view name);

// The program's own environment; a value that is not valid UTF-8 counts as absent.
std::optional<std::string> process_env(const std::string& name);

// Allowlist plus the valid passthrough names, sorted by byte order, each once, with their values
// (names without a value are left out).
EnvList minimized_env(const std::vector<std::string>& passthrough, const Lookup& lookup = process_env);

// "[hint: ...]" naming the variables the output mentions that the program has but bash was not
// given; nothing when there are none.
std::optional<std::string> missing_variable_hint(std::string_view scan_text,
                                                 const std::vector<std::string>& passthrough,
                                                 const Lookup& lookup = process_env);

std::vector<std::string> suggestions(const std::function<bool(const std::string&)>& is_set);

struct BashEnvConfig {
  std::vector<std::string> passthrough;
};

// The passthrough list on disk. Thread rules: none needed; saves replace the file atomically.
class BashEnvStore {
 public:
  explicit BashEnvStore(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // A missing file is an empty list. Throws Error with the context "read {path}" or "parse {path}".
  BashEnvConfig load() const;
  // Trims, checks, sorts and de-duplicates the names, writes them through a unique temporary file
  // and a rename, and returns the stored list. Throws Error ("invalid environment variable name:
  // \"1ABC\"", or the system's text); the file is unchanged then.
  std::vector<std::string> save(const std::vector<std::string>& names) const;

 private:
  std::filesystem::path path_;
};

// The file's text for a list: two-space pretty JSON, no final line feed.
std::string config_json(const std::vector<std::string>& names);

}  // namespace lumadrift::agent::shell_env
