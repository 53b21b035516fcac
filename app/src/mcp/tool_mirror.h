#pragma once
// The on-disk mirror of MCP tool definitions: one folder per server below the mirror folder, one
// "{tool}.json" per tool holding its full definition. The model sees only tool names in its prompt;
// the mcp_schema tool reads a definition from here when the model asks for it.
//
// Folder names come from server names, which the user chooses: a name is only ever used as one
// path component below the mirror folder. A name that would read as the mirror folder itself or its
// parent ("", ".", "..", after sanitising) has no mirror; two names that sanitise alike ("a/b",
// "a:b") get distinct folders, because a name changed by sanitising carries a digest of the
// original. Rewrites of one server folder are serialised within the process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/storage/storage.h"

namespace lumadrift::app {

// Each of / \ : * ? " < > | and every control character (U+0000-U+001F, U+007F) becomes "_";
// every other character passes unchanged.
std::string sanitize_name(std::string_view name);

// The server's folder name below the mirror folder: the sanitised name, followed by "~" and 12 hex
// digits of the name's digest when sanitising changed it; none for a name that sanitises to "",
// "." or "..".
std::optional<std::string> mirror_folder_name(std::string_view server_name);

// Where one tool's definition lives (none when the server has no mirror).
std::optional<std::filesystem::path> tool_definition_path(const std::filesystem::path& base,
                                                          std::string_view server_name, std::string_view tool_name);

// cache folder / "mcp-tools", or temp folder / "lumadrift-mcp-tools" when no cache folder can be
// named. Creates nothing.
std::filesystem::path tool_definitions_dir(const AppDirs& dirs);

// The file content of one definition: sorted keys, two-space indentation, UTF-8 as is.
std::string tool_definition_text(const nlohmann::json& tool);

// Replaces the server's folder below `base` with one file per tool; returns the folder. Throws
// Error ("Failed to remove stale MCP tool definitions", "Failed to create MCP tool definitions
// directory", "Failed to serialize MCP tool definition", "Failed to write tool definition: {}",
// or "MCP server name '{}' cannot name a tool definitions folder").
std::filesystem::path sync_tool_definitions(const std::filesystem::path& base, std::string_view server_name,
                                            const std::vector<nlohmann::json>& tools);

// Removes the server's folder below `base` (a deleted server's tools must not stay readable to
// mcp_schema); nothing for a name without a mirror. Throws Error ("Failed to remove MCP tool
// definitions").
void remove_tool_definitions(const std::filesystem::path& base, std::string_view server_name);

}  // namespace lumadrift::app
