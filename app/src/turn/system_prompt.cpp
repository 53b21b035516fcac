/*
 * Produces the pieces of a turn's system prompt and joins them into one string. The environment
 * block brings its own leading blank line, so a caller can append it straight to the base text;
 * the visual and Files sections come without one, and finish_system_prompt puts "\n\n" in front of
 * each section it adds. Settings and the ".git" probe are read without letting store or file
 * system errors escape.
 */
#include "app/src/turn/system_prompt.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "agent-core/src/visual_output/visual_output_prompt.h"
#include "app/src/db/settings.h"

namespace lumadrift::app::chat {
namespace {

// A missing key, a value such as "0" and a read that throws all count as on, so a failing store
// costs the turn nothing but the user's choice.
bool setting_on(const Database& db, const std::string& key) {
  try {
    const auto value = db::get_setting(db, key);
    return !(value && *value == "false");
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

std::string build_env_block(std::string_view provider_type, std::string_view model_id, std::string_view date,
                            std::string_view platform, const std::optional<std::string>& working_directory) {
  std::string out =
      fmt::format("\n\nYou are running on model {}/{}\n\n## Environment\n\n- Platform: {}\n- Today's date: {}",
                  provider_type, model_id, platform, date);
  if (working_directory) {
    // The error_code overload keeps a missing or unreadable directory from throwing; an error and
    // not_found both end as "no". Only existence is tested, because ".git" is a plain file in a
    // linked worktree.
    std::error_code ec;
    const auto git = std::filesystem::status(std::filesystem::path(*working_directory) / ".git", ec);
    const bool is_repo = !ec && git.type() != std::filesystem::file_type::not_found;
    out += fmt::format("\n- Working directory: {}\n- Is directory a git repo: {}", *working_directory,
                       is_repo ? "yes" : "no");
  }
  return out;
}

std::optional<std::string> file_placement_instructions(const std::optional<std::string>& working_directory,
                                                       bool file_writing_tool, bool bash_tool) {
  // The bash tool alone is enough for a section, since shell commands can write files too.
  if (!file_writing_tool && !bash_tool) return std::nullopt;
  const std::string placement =
      working_directory
          ? fmt::format(
                "Save files the user asked for (deliverables) in the working directory ({}), at the location "
                "they named, or in an outputs/ folder there when they named none. Mention each saved file's "
                "path in your reply.",
                *working_directory)
          : std::string(
                "This conversation has no working directory. Before saving a deliverable, ask the user where "
                "it should go (or suggest setting a working directory) unless they already gave a path; "
                "mention each saved file's path in your reply.");
  const std::string_view scratch =
      bash_tool ? "Keep scratch and intermediate files (downloads, temporary scripts, partial results) in $TMPDIR, not "
                  "next to the user's files."
                : "Do not leave scratch or intermediate files behind.";
  return fmt::format("## Files\n\n- {}\n- {}", placement, scratch);
}

std::string visual_output_instructions(const Database& db) {
  agent::VisualOutputFlags flags;
  flags.svg = setting_on(db, "render_svg_figures");
  flags.mermaid = true;
  flags.latex = true;
  flags.openui = setting_on(db, "render_openui_blocks");
  return agent::visual_output_prompt(flags);
}

std::optional<std::string> finish_system_prompt(std::string buffer, const PromptTail& tail) {
  // Turning tools off drops only the visual and Files sections, even when the tail carries them.
  // The skill and MCP paragraphs follow their own flags.
  if (!tail.disable_tools) {
    buffer += "\n\n";
    buffer += tail.visual_section;
    if (tail.files_section) {
      buffer += "\n\n";
      buffer += *tail.files_section;
    }
  }
  if (tail.has_skills) {
    buffer += "\n\n";
    buffer += kSkillParagraph;
  }
  if (tail.has_mcp_tool_use) {
    buffer += "\n\n";
    buffer += kMcpParagraph;
  }
  // Reached with an empty buffer only when the base was empty and nothing was added; with tools
  // on, the separator alone already makes it non-empty.
  if (buffer.empty()) return std::nullopt;
  return buffer;
}

std::string format_prompt_date(std::time_t when) {
  std::tm local{};
  // localtime_r fills the caller's struct, so turns on different threads do not share localtime's
  // static buffer.
  localtime_r(&when, &local);
  char buffer[32];
  // strftime returns the length without the terminator, 15 for "Tue Mar 04 2025".
  const size_t n = std::strftime(buffer, sizeof buffer, "%a %b %d %Y", &local);
  return std::string(buffer, n);
}

}  // namespace lumadrift::app::chat
