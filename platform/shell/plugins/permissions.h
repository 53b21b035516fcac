#pragma once
// The check every plugin command passes before it runs: the compiled permission set must allow
// the command for the calling window and a page of the program's own origin.

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/base/context.h"

namespace lumadrift::shell {

struct PluginCommand {
  std::string plugin;   // "fs"
  std::string command;  // "write_text_file"
};

// "plugin:fs|write_text_file" -> {"fs", "write_text_file"}; nullopt for anything else.
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

// nullopt when allowed; otherwise the refusal text "Command {name} not allowed by ACL".
std::optional<std::string> check_plugin_permission(const PermissionSet& set, std::string_view name,
                                                   std::string_view window_label, bool local_origin);

// Simple glob: "*" matches any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text);

// The opener's URL scope ("https://*", "mailto:*", ...).
bool url_in_scope(const PermissionSet& set, std::string_view url);

}  // namespace lumadrift::shell
