/*
 * Decides which environment variables a shell session receives and keeps the user's extra names in
 * a JSON file. BashEnvStore loads and saves that list; minimized_env joins it with the allowlist
 * and asks a lookup function for the values. When output mentions a variable that is set but was
 * held back, missing_variable_hint words a message about it. The filters for names that look like
 * secrets apply to hints and suggestions, not to names the user has passed through.
 */
#include "agent-core/src/tools/shell_env.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "agent-core/src/bash_security/command_text.h"
#include "platform/base/error.h"
#include "platform/base/file_replace.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"
#include "platform/base/uuid.h"

namespace lumadrift::agent::shell_env {

namespace {

// Changes ASCII letters alone and ignores the locale, so bytes of multi-byte characters stay as
// they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<std::string> allowlist() {
  return {"PATH", "HOME", "USER", "SHELL", "LANG", "LC_ALL", "TERM", "TZ", "TMPDIR"};
}

const std::vector<std::string>& well_known_names() {
  static const std::vector<std::string> names = {"SSH_AUTH_SOCK", "JAVA_HOME",   "GOPATH",       "GOROOT",
                                                 "NVM_DIR",       "NVM_BIN",     "PYENV_ROOT",   "RUSTUP_HOME",
                                                 "CARGO_HOME",    "VIRTUAL_ENV", "CONDA_PREFIX", "ANDROID_HOME",
                                                 "DOCKER_HOST",   "EDITOR",      "LC_CTYPE",     "HTTP_PROXY",
                                                 "HTTPS_PROXY",   "NO_PROXY",    "ALL_PROXY",    "http_proxy",
                                                 "https_proxy",   "no_proxy",    "all_proxy"};
  return names;
}

bool is_valid_name(std::string_view name) {
  if (name.empty()) return false;
  char first = name[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  return std::all_of(name.begin(), name.end(), word_char);
}

bool is_allowlisted(std::string_view name) {
  for (const auto& base : allowlist()) {
    // The sizes must match first, because this form of std::equal reads as many characters of name
    // as base has.
    if (base.size() == name.size() &&
        std::equal(base.begin(), base.end(), name.begin(), [](char a, char b) { return upper(a) == upper(b); }))
      return true;
  }
  return false;
}

bool is_secret_name(std::string_view name) {
  std::string up(name);
  std::transform(up.begin(), up.end(), up.begin(), upper);
  for (const char* word : {"KEY", "SECRET", "TOKEN", "PASSWORD", "PASSWD", "CREDENTIAL"})
    if (up.find(word) != std::string::npos) return true;
  return false;
}

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  std::string_view text(value);
  // If the value differs from its repaired form, it held invalid UTF-8 and is treated as not set.
  if (utf8_or_replacement(text) != text) return std::nullopt;
  return std::string(text);
}

EnvList minimized_env(const std::vector<std::string>& passthrough, const Lookup& lookup) {
  // The set sorts the names and removes repeats, but it is case-sensitive: "path" in the
  // passthrough list is a separate variable beside PATH. Invalid names are skipped silently, which
  // matters because load does not check them.
  std::set<std::string> names;
  for (auto& name : allowlist()) names.insert(name);
  for (const auto& name : passthrough)
    if (is_valid_name(name)) names.insert(name);
  EnvList out;
  for (const auto& name : names)
    if (auto value = lookup(name)) out.emplace_back(name, std::move(*value));
  return out;
}

// Cuts the text into runs of letters, digits and underscores and tests each run as a whole, so
// HOME_DIR is not mistaken for HOME. The cheap name filters run before the lookup.
std::optional<std::string> missing_variable_hint(std::string_view scan_text,
                                                 const std::vector<std::string>& passthrough, const Lookup& lookup) {
  const auto& known = well_known_names();
  std::set<std::string> kept;
  size_t i = 0;
  while (i < scan_text.size()) {
    if (!word_char(scan_text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < scan_text.size() && word_char(scan_text[i])) ++i;
    std::string word(scan_text.substr(start, i - start));
    bool upper_only = std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    // A name off the well-known list must look like a variable: at least three characters, an
    // underscore and no lower-case letter. A_B passes, while _A is too short and ab_CD has
    // lower-case letters. Well-known names such as GOPATH or http_proxy skip these tests.
    bool candidate = (word.size() >= 3 && word.find('_') != std::string::npos && is_valid_name(word) && upper_only) ||
                     std::find(known.begin(), known.end(), word) != known.end();
    if (!candidate || is_allowlisted(word) || is_secret_name(word)) continue;
    if (std::find(passthrough.begin(), passthrough.end(), word) != passthrough.end()) continue;
    // The set lists a variable once however often the text mentions it, and puts the names in byte
    // order.
    if (lookup(word)) kept.insert(word);
  }
  if (kept.empty()) return std::nullopt;
  std::string names;
  for (const auto& name : kept) names += (names.empty() ? "" : ", ") + name;
  bool one = kept.size() == 1;
  return fmt::format(
      "[hint: {} {} set in the app environment but not passed to bash. The user can add {} under Settings > "
      "Built-in Tools > Bash environment.]",
      names, one ? "is" : "are", one ? "it" : "them");
}

std::vector<std::string> suggestions(const std::function<bool(const std::string&)>& is_set) {
  std::vector<std::string> out;
  for (const auto& name : well_known_names())
    if (!is_allowlisted(name) && !is_secret_name(name) && is_set(name)) out.push_back(name);
  return out;
}

std::string config_json(const std::vector<std::string>& names) {
  // An empty list stays on one line as [], which the loop below would not produce.
  if (names.empty()) return "{\n  \"passthrough\": []\n}";
  std::string out = "{\n  \"passthrough\": [\n";
  for (size_t i = 0; i < names.size(); ++i)
    out += "    " + Json(names[i]).dump() + (i + 1 < names.size() ? ",\n" : "\n");
  out += "  ]\n}";
  return out;
}

BashEnvConfig BashEnvStore::load() const {
  std::string text;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A file that does not exist yet means nothing was chosen; other failures to open it are
    // reported.
    if (errno == ENOENT) return {};
    throw Error(std::strerror(errno)).context(fmt::format("read {}", path_.string()));
  }
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal may interrupt the read before data arrives, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error code is kept first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      throw Error(std::strerror(e)).context(fmt::format("read {}", path_.string()));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return with_context(fmt::format("parse {}", path_.string()), [&] {
    Json doc = parse_json(text);
    if (!doc.is_object()) throw Error(fmt::format("invalid type: {}, expected struct BashEnvConfig", doc.type_name()));
    BashEnvConfig config;
    // A missing "passthrough" key gives an empty list, and other keys are ignored.
    if (auto it = doc.find("passthrough"); it != doc.end()) {
      if (!it->is_array()) throw Error(fmt::format("invalid type: {}, expected a sequence", it->type_name()));
      for (const auto& name : *it) {
        if (!name.is_string()) throw Error(fmt::format("invalid type: {}, expected a string", name.type_name()));
        // Names are taken as written, even invalid ones such as "1BAD"; minimized_env drops those
        // later.
        config.passthrough.push_back(name.get<std::string>());
      }
    }
    return config;
  });
}

std::vector<std::string> BashEnvStore::save(const std::vector<std::string>& names) const {
  std::set<std::string> sorted;
  // All names are checked before the disk is touched, so one bad name leaves the stored list as it
  // was. A name of blanks is trimmed to nothing and fails the check too.
  for (const auto& raw : names) {
    std::string name(utf8::trim_white_space(raw));
    if (!is_valid_name(name)) throw Error(fmt::format("invalid environment variable name: {}", Json(name).dump()));
    sorted.insert(std::move(name));
  }
  std::vector<std::string> list(sorted.begin(), sorted.end());
  // The folder may not exist on the first save. A bare file name has no parent, so there is
  // nothing to create.
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  // Each save writes a temporary of its own, so concurrent saves never write into the same one.
  replace_file(path_, config_json(list));
  return list;
}

}  // namespace lumadrift::agent::shell_env
