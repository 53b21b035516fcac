/*
 * Decides whether a window may run a plugin command and whether a URL lies within the opener's
 * scope. Command names are split into plugin and command, then looked up as "plugin|command",
 * while window labels and URLs go through the same glob matcher. Whatever is not listed is
 * refused.
 */
#include "platform/shell/plugins/permissions.h"

#include <fmt/format.h>

namespace lumadrift::shell {

std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  // Both halves must be non-empty, so "plugin:|x" and "plugin:fs|" fail. The first bar splits:
  // "plugin:fs|a|b" gives the command "a|b".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character. For "a*bc" and "abxbc", "b"
      // matches early, "x" fails, and matching resumes until the final "bc" fits.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> check_plugin_permission(const PermissionSet& set, std::string_view name,
                                                   std::string_view window_label, bool local_origin) {
  auto refused = [&] { return fmt::format("Command {} not allowed by ACL", name); };
  auto parsed = parse_plugin_command(name);
  if (!parsed) return refused();
  std::string key = parsed->plugin + "|" + parsed->command;
  bool window_ok = false;
  for (const auto& pattern : set.window_patterns) window_ok = window_ok || glob_match(pattern, window_label);
  if (!window_ok || !local_origin) return refused();
  // A denied entry wins over an allowed one.
  if (set.denied.count(key)) return refused();
  if (!set.allowed.count(key)) return refused();
  return std::nullopt;
}

bool url_in_scope(const PermissionSet& set, std::string_view url) {
  for (const auto& pattern : set.opener_url_scope)
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace lumadrift::shell
