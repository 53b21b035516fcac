/*
 * Reads the user's locales and looks for an installed Chrome-family browser, both through an `env`
 * lookup passed in by the caller. The two handlers at the end bind that lookup to the process
 * environment, so the functions above them can be fed made-up variables. Locale values pass
 * through one helper that normalises them and keeps the first occurrence of each tag.
 */
#include "app/src/commands/system.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "agent-core/src/web_fetch/renderers.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/database.h"

namespace lumadrift::app {
namespace {

void add_tag(std::vector<std::string>& out, std::string_view value) {
  if (value.empty() || !is_valid_utf8(value)) return;
  // With neither character present `cut` is npos and the whole value stays; "sr_RS@latin" is cut
  // at 5 and becomes "sr-RS".
  const size_t cut = value.find_first_of(".@");
  std::string tag(value.substr(0, cut));
  std::replace(tag.begin(), tag.end(), '_', '-');
  // A value such as ".UTF-8" is cut at 0 and leaves nothing to add.
  if (tag.empty()) return;
  if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
}

bool is_executable_file(const std::filesystem::path& path) {
  // The error_code overload answers false for a path that cannot be examined instead of throwing.
  // The regular-file test is needed because X_OK also holds for directories that may be searched.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

const char* process_env(const char* name) { return std::getenv(name); }

}  // namespace

std::vector<std::string> system_locales(const EnvLookup& env) {
  std::vector<std::string> out;
  if (const char* language = env("LANGUAGE")) {
    std::string_view rest = language;
    while (true) {
      const size_t colon = rest.find(':');
      // Without a colon substr takes the rest, so the last entry is added before the loop ends.
      add_tag(out, rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = env(name)) add_tag(out, value);
  }
  return out;
}

bool chrome_available(const EnvLookup& env) {
  if (const char* chrome = env("CHROME"); chrome != nullptr && *chrome != '\0') {
    std::error_code ec;
    // A CHROME path that does not exist falls through to the PATH search.
    if (std::filesystem::exists(chrome, ec)) return true;
  }
  const char* path = env("PATH");
  if (path == nullptr) return false;
  std::vector<std::filesystem::path> dirs;
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty PATH entries, as in "/usr/bin::/bin", are skipped and not read as the current
    // directory.
    if (!dir.empty()) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (std::string_view name : agent::web::kChromeNames) {
    for (const auto& dir : dirs) {
      if (is_executable_file(dir / name)) return true;
    }
  }
  return false;
}

namespace handlers {

json command_not_available(CommandCall& call) {
  throw Error::format("command {} is not available yet", call.command());
}

json get_system_locales(CommandCall&) { return system_locales(process_env); }

json is_chrome_available(CommandCall&) { return chrome_available(process_env); }

}  // namespace handlers
}  // namespace lumadrift::app
