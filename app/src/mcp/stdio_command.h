#pragma once
// The command line of a stdio MCP server: its words as a shell would split them, masked for logs and
// errors, the folders its configuration names, and the child process it starts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/models/tool.h"
#include "platform/mcp/stdio_transport.h"

namespace lumadrift::app {

// POSIX shell word splitting without expansions; nullopt for an unclosed quote.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);
// Words as shown in log lines and errors: values that may be secrets are masked.
std::string masked_command(std::string_view command);
std::vector<std::string> masked_words(const std::vector<std::string>& words);

// The folders a server's own configuration names: absolute paths among its command's words and
// arguments that name folders, and its configured working directory. They are offered as roots
// beside the conversation's folder, so that a server that narrows itself to its roots keeps what
// the user gave it.
std::vector<std::filesystem::path> configured_folders(const models::McpConfig& config);
// The child of a stdio server's configuration: the command's words and then the configured
// arguments, the configured working folder (else the home folder), and an environment of PATH,
// HOME, USER, SHELL, LANG, LC_ALL and TERM from this program with the configured variables over
// them. Throws Error without a command or without any working folder.
::lumadrift::mcp::StdioCommand stdio_command(const models::McpConfig& config, const std::string& server_name);

}  // namespace lumadrift::app
