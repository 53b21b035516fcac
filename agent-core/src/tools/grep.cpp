/*
 * Runs the "grep" tool call, from the argument table the model sees to the start of a time-limited
 * search. The schema holds what is the same for every instance, and parameters() adds the one
 * description that depends on the working directory. A call settles its start folder, passes it
 * through the read policy both as given and as resolved, and only then hands run_search to
 * run_bounded_walk. Matching and output formatting happen behind run_search, so a change here
 * affects what is accepted and where a search may start, not what counts as a match.
 */
#include "agent-core/src/tools/grep.h"

#include <optional>

#include <fmt/format.h>

#include "agent-core/src/files/bounded_walk.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep_report.h"
#include "platform/base/debug_quote.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::tools {
using grep::fail;

// The mode travels on as plain text: add_file in grep_report.cpp compares it with "content", so a
// respelling here has to be made there too.
constexpr std::string_view kOutputModes[] = {"content", "files_with_matches", "count"};

// Built on the first call and shared by every GrepTool afterwards. It therefore can't carry text
// that depends on one instance's folder, which is why "path" has no description in the table.
const ArgSchema& GrepArgs::schema() {
  static const ArgField fields[] = {
      arg<&GrepArgs::pattern>("pattern",
                              "Regular expression pattern to search for. The pattern uses RE2 regular-expression "
                              "syntax, not grep syntax. Literal braces need escaping."),
      // The description names the folder the search starts from (parameters()).
      arg<&GrepArgs::path>("path"),
      arg<&GrepArgs::glob>("glob", "Glob pattern to filter files (e.g. \"*.rs\", \"*.{ts,tsx}\")"),
      arg<&GrepArgs::file_type>("file_type",
                                "File type to search (e.g. \"rust\", \"js\", \"py\", \"ts\", \"go\", \"java\", "
                                "\"cpp\"). More efficient than glob for standard file types."),
      arg<&GrepArgs::case_insensitive>("case_insensitive", "Enable case-insensitive search. Defaults to false.",
                                       kArgDefault),
      arg<&GrepArgs::multiline>("multiline",
                                "Enable multiline matching where . matches newlines and patterns can span lines. "
                                "Defaults to false.",
                                kArgDefault),
      // The counts are announced as "number", the type the tool has always shown the model.
      arg<&GrepArgs::context_lines>("context_lines",
                                    {.description = "Number of context lines to show before and after each match",
                                     .type = "number"}),
      arg<&GrepArgs::before_context>(
          "before_context",
          {.description = "Number of lines to show before each match (overrides context_lines)", .type = "number"}),
      arg<&GrepArgs::after_context>(
          "after_context",
          {.description = "Number of lines to show after each match (overrides context_lines)", .type = "number"}),
      arg<&GrepArgs::skip>("skip",
                           {.description = "Skip the first N matching files (file-based pagination). Use the skip "
                                           "value from the previous result's footer to fetch the next page.",
                            .type = "number"}),
      arg<&GrepArgs::head_limit>("head_limit",
                                 {.description = "Maximum total number of matches to return across all files",
                                  .type = "number"}),
      arg<&GrepArgs::output_mode>(
          "output_mode",
          {.description = "Output mode: \"content\" shows matching lines with context (default), "
                          "\"files_with_matches\" shows only file paths containing matches, \"count\" shows match "
                          "counts per file",
           .one_of = kOutputModes}),
      arg<&GrepArgs::line_numbers>("line_numbers", "Show line numbers in content output mode. Defaults to true."),
  };
  static const ArgSchema s{"GrepArgs", fields};
  return s;
}

GrepTool::GrepTool(std::optional<std::string> working_directory, std::optional<std::string> project_root)
    : working_directory_(std::move(working_directory)), project_root_(std::move(project_root)), fs_(StdFs::shared()) {}

std::string GrepTool::description() const {
  return "Search file contents using regular expressions. Returns matching lines with file paths and line numbers. "
         "Supports multiple output modes, file type filtering, multiline matching, and context lines. Built on the "
         "RE2 regular-expression engine for fast in-process searching.";
}

// Without a working directory the text names the home directory. It has to stay in step with the
// folder default_search_folder picks in run(), or the model is told the wrong starting point.
Json GrepTool::parameters() const {
  return tool_parameters(GrepArgs::schema(),
                         {{"path",
                           working_directory_
                               ? fmt::format("File or directory to search in (defaults to: {})", *working_directory_)
                               : std::string("File or directory to search in (defaults to home directory)")}});
}

std::string GrepTool::run(GrepArgs args, const runtime::CancellationToken& cancel) {
  // Logged ahead of the policy checks, so a refused call leaves its line too.
  LD_LOG_INFO("🔧 [tool-call] grep: pattern={} path={} glob={} type={} mode={}", debug_quote(args.pattern),
              args.path ? debug_quote(*args.path) : "None", args.glob ? debug_quote(*args.glob) : "None",
              args.file_type ? debug_quote(*args.file_type) : "None",
              args.output_mode ? debug_quote(*args.output_mode) : "None");
  // Only an absent path takes the default; an empty string counts as given and goes on to the
  // checks as it is.
  const std::string given = args.path ? *args.path : default_search_folder(working_directory_);
  // fail() throws, so a refusal ends the call before the path is resolved or any walk starts.
  if (auto refusal = path_policy::check_read(given)) fail(*refusal);
  // Judged and searched in one resolved form: the walk starts where the check looked.
  const std::string search_path = path_policy::resolve_physical(given).native();
  // The second check is needed because resolving can lead elsewhere: a link inside a permitted
  // folder may point to a protected one, which the spelling checked above doesn't show.
  if (auto refusal = path_policy::check_read(search_path)) fail(*refusal);
  // The closure owns copies of the arguments and path and its own file-system handle, since the
  // search runs on a pool worker and may still be winding down after this call has stopped
  // waiting. References to locals of run() would dangle then. The timeout text divides whole
  // milliseconds, so the default 30000 reads "30s" and 1500 would read "1s".
  return run_bounded_walk(
      [files = fs_, args, search_path](const runtime::CancellationToken& search_cancel) {
        // The search polls the token the walk passes in, not the caller's `cancel`, so that
        // running out of time can stop it as well.
        return run_search(*files, args, search_path, search_cancel);
      },
      time_limit_, cancel,
      {"Grep error: ", "Search task failed",
       fmt::format("Search timed out after {}s (search scope may be too large)", time_limit_.count() / 1000)});
}

}  // namespace lumadrift::agent::tools
