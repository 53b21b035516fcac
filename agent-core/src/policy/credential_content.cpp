#include "agent-core/src/policy/credential_content.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;

namespace {

// Larger than any settings file; a file this large is not judged, it is hidden.
constexpr std::uintmax_t kLargestJudged = std::uintmax_t{256} * 1024;

enum class ConfigKind { None, Settings, Store };

struct ConfigName {
  std::string_view folder;  // the folder the file must stand in, or "" for any
  std::string_view name;
  ConfigKind kind;
};

constexpr std::array kConfigNames{
    ConfigName{"", ".npmrc", ConfigKind::Settings},
    ConfigName{"", ".yarnrc", ConfigKind::Settings},
    ConfigName{"", ".yarnrc.yml", ConfigKind::Settings},
    ConfigName{"", ".pypirc", ConfigKind::Settings},
    ConfigName{"", "bunfig.toml", ConfigKind::Settings},
    ConfigName{"", ".bunfig.toml", ConfigKind::Settings},
    ConfigName{"", ".my.cnf", ConfigKind::Settings},
    ConfigName{"", ".terraformrc", ConfigKind::Settings},
    ConfigName{".docker", "config.json", ConfigKind::Settings},
    ConfigName{"containers", "auth.json", ConfigKind::Settings},
    ConfigName{"rclone", "rclone.conf", ConfigKind::Settings},
    // Nothing but credentials goes into these.
    ConfigName{".gem", "credentials", ConfigKind::Store},
    ConfigName{".cargo", "credentials", ConfigKind::Store},
    ConfigName{".cargo", "credentials.toml", ConfigKind::Store},
};

// On the text, without building paths: grep and glob ask this of every file they walk.
ConfigKind kind_of(const fs::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  std::string_view folder;
  if (slash != std::string_view::npos) {
    const std::string_view parent = text.substr(0, slash);
    const size_t up = parent.rfind('/');
    folder = up == std::string_view::npos ? parent : parent.substr(up + 1);
  }
  for (const ConfigName& c : kConfigNames)
    if (name == c.name && (c.folder.empty() || folder == c.folder)) return c.kind;
  return ConfigKind::None;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A quoted value up to its closing quote; an unquoted one up to a comment.
std::string_view unquote(std::string_view v) {
  v = trim(v);
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    const size_t end = v.find(v.front(), 1);
    return v.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  }
  if (size_t hash = v.find(" #"); hash != std::string_view::npos) v = v.substr(0, hash);
  return trim(v);
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "$NAME", "${NAME}" or "${NAME:-default}": the tool reads the secret from its environment.
bool environment_reference(std::string_view v) {
  if (v.size() < 2 || v.front() != '$') return false;
  if (v[1] == '{') return v.back() == '}' && v.find('}') == v.size() - 1;
  return std::all_of(v.begin() + 1, v.end(), name_char);
}

bool secret_value(std::string_view raw) {
  const std::string_view v = unquote(raw);
  if (v.empty() || environment_reference(v)) return false;
  // A nested block (a YAML map, an HCL or JSON object) is judged by its own keys.
  return v != "{" && v != "[" && v != "|" && v != ">";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool credential_key(std::string_view raw) {
  std::string key = lower(trim(raw));
  key.erase(std::remove(key.begin(), key.end(), '"'), key.end());
  key.erase(std::remove(key.begin(), key.end(), '\''), key.end());
  // A registry-scoped key ("//registry.example/:_authToken"), a dotted TOML key, a YAML symbol.
  if (size_t cut = key.find_last_of(":."); cut != std::string::npos) key.erase(0, cut + 1);
  static constexpr std::string_view kKeys[] = {"_auth",         "_authtoken",   "authtoken",     "_password",
                                               "password",      "passwd",       "pass",          "token",
                                               "auth",          "npmauthident", "identitytoken", "registrytoken",
                                               "api_key",       "apikey",       "api_token",     "access_token",
                                               "refresh_token", "secret",       "client_secret", "secret_access_key"};
  if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) return true;
  for (std::string_view suffix : {"authtoken", "_api_key", "_token", "_password", "_secret"})
    if (key.size() > suffix.size() && key.ends_with(suffix)) return true;
  return false;
}

// "scheme://user:password@host": a password in a registry or index address.
bool url_with_password(std::string_view text) {
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    std::string_view rest = text.substr(at + 3);
    rest = rest.substr(0, rest.find_first_of("/ \t\r\n\"'"));
    const size_t user_end = rest.rfind('@');
    if (user_end == std::string_view::npos) continue;
    const std::string_view userinfo = rest.substr(0, user_end);
    const size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view password = userinfo.substr(colon + 1);
    if (!password.empty() && password.front() != '$') return true;
  }
  return false;
}

// JSON: every "key": value pair, wherever it stands (a file may be one line).
bool json_holds_credential(std::string_view text) {
  for (size_t open = text.find('"'); open != std::string_view::npos;) {
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    size_t after = close + 1;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    if (after < text.size() && text[after] == ':') {
      const std::string_view key = text.substr(open + 1, close - open - 1);
      std::string_view value = trim(text.substr(after + 1));
      if (credential_key(key) && !value.empty() && value.front() == '"' && secret_value(value)) return true;
    }
    open = text.find('"', close + 1);
  }
  return false;
}

// Where the key of "key = value", "key=value" or "key: value" ends, or npos.
size_t separator(std::string_view line) {
  const size_t equals = line.find('=');
  // A colon separates only when a blank or the line's end follows it; a leading one is a YAML
  // symbol's and a scoped key's colon ("//host/:_auth") is part of the key.
  size_t colon = std::string_view::npos;
  for (size_t i = 1; i < line.size(); ++i)
    if (line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t')) {
      colon = i;
      break;
    }
  return std::min(equals, colon);
}

bool pair_holds_credential(std::string_view pair, ConfigKind kind) {
  size_t sep = separator(pair);
  // yarn's first format: `"key" value`, separated by a blank alone.
  if (sep == std::string_view::npos && kind == ConfigKind::Settings) sep = pair.find_first_of(" \t");
  if (sep == std::string_view::npos) return false;
  const std::string_view value = pair.substr(sep + 1);
  return secret_value(value) && (kind == ConfigKind::Store || credential_key(pair.substr(0, sep)));
}

// The line as one pair, and each pair of an inline table or list on it ("a = { token = "x" }").
bool line_holds_credential(std::string_view line, ConfigKind kind) {
  if (pair_holds_credential(line, kind)) return true;
  if (line.find_first_of("{,") == std::string_view::npos) return false;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = start;
    for (; end < line.size(); ++end) {
      if (line[end] == '{' && end > 0 && line[end - 1] == '$') {
        end = std::min(line.find('}', end), line.size() - 1);  // "${NAME}" is a value, not a table
      } else if (line[end] == '{' || line[end] == ',' || line[end] == '}') {
        break;
      }
    }
    if (kind != ConfigKind::Store && pair_holds_credential(trim(line.substr(start, end - start)), kind)) return true;
    start = end + 1;
  }
  return false;
}

bool lines_hold_credential(std::string_view text, ConfigKind kind) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line_holds_credential(line, kind)) return true;
  }
  return false;
}

}  // namespace

bool is_credential_config(const fs::path& path) { return kind_of(path) != ConfigKind::None; }

bool holds_credential(const fs::path& path, std::string_view text) {
  const ConfigKind kind = kind_of(path);
  if (kind == ConfigKind::None) return false;
  if (url_with_password(text)) return true;
  if (path.extension() == ".json") return kind == ConfigKind::Store ? !trim(text).empty() : json_holds_credential(text);
  return lines_hold_credential(text, kind);
}

bool credential_config_with_secret(const fs::path& path) {
  if (!is_credential_config(path)) return false;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kLargestJudged) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return true;
  return holds_credential(path, text);
}

}  // namespace lumadrift::agent::sandbox
