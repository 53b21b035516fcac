#pragma once
// The system prompt of a turn: the caller's text followed by fixed sections that tell the model which
// model it is, where and when it runs, which visual formats the client renders, where to save files,
// and how to use skills and MCP tools. The texts are byte-exact; tests hold them as golden strings.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/db/database.h"

namespace lumadrift::app::chat {

inline constexpr std::string_view kSkillParagraph =
    "When a task matches one of the available skills, use the `skill` tool to load its full instructions before "
    "proceeding.";
inline constexpr std::string_view kMcpParagraph =
    "External tools are available from connected MCP servers. Use `mcp_schema` first to load a tool's definition and "
    "understand its parameters, then call `mcp_tool_use` to execute it. Pass both `server` and `tool` to each call. "
    "Resources a server lists in the `mcp_schema` catalog are read with `mcp_resource_read` (pass `server` and `uri`).";

// "\n\nYou are running on model {provider}/{model}\n\n## Environment\n\n- Platform: ...\n- Today's date: ..."
// plus the working-directory lines when one is set (its ".git" probed, links followed).
std::string build_env_block(std::string_view provider_type, std::string_view model_id, std::string_view date,
                            std::string_view platform, const std::optional<std::string>& working_directory);

// The "## Files" section, or none when no tool writes files.
std::optional<std::string> file_placement_instructions(const std::optional<std::string>& working_directory,
                                                       bool file_writing_tool, bool bash_tool);

// The visual-output section for the settings "render_svg_figures" and "render_openui_blocks" (each on
// unless stored exactly "false"). Blocking store reads.
std::string visual_output_instructions(const Database& db);

// The sections after the tool steps, appended to `buffer` (the base text, plus the environment block
// when tools are on): the visual and Files sections (tools on), the skill paragraph, the MCP paragraph.
// None when the result is empty, so the agent keeps no system prompt at all.
struct PromptTail {
  bool disable_tools = false;
  std::string visual_section;                // visual_output_instructions
  std::optional<std::string> files_section;  // file_placement_instructions
  bool has_skills = false;
  bool has_mcp_tool_use = false;
};
std::optional<std::string> finish_system_prompt(std::string buffer, const PromptTail& tail);

// The local date as "%a %b %d %Y" ("Tue Mar 04 2025").
std::string format_prompt_date(std::time_t when);

}  // namespace lumadrift::app::chat
