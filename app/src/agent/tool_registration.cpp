/*
 * Assembles an agent's tools from a config by walking one ordered table whose rows hold a tool's
 * name, permission facts, log line, enabled test and factory. The name list and the permission
 * declaration read the same table, but just its fixed columns, so a default config is enough for
 * them. Building an agent declares the facts first, prepares the shell if bash is enabled, and
 * then calls the factory of each enabled row. The row callbacks refer to the config and the
 * prepared shell, so both must outlive the table.
 */
#include "app/src/agent/tool_registration.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "agent-core/src/files/file_history.h"
#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/tools/ask_user.h"
#include "agent-core/src/tools/bash.h"
#include "agent-core/src/tools/edit.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep.h"
#include "agent-core/src/tools/kill_shell.h"
#include "agent-core/src/tools/read.h"
#include "agent-core/src/tools/write.h"
#include "agent-core/src/web_fetch/web_fetch_tool.h"
#include "agent-core/src/web_search/web_search.h"
#include "app/src/mcp/tools/mcp_resource_read.h"
#include "app/src/mcp/tools/mcp_schema.h"
#include "app/src/mcp/tools/mcp_tool_use.h"
#include "app/src/skills/skill_tool.h"
#include "app/src/web_fetch/fetch_settings.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

// The shell tool prepared before registration: "bash" registers it and "kill_shell" acts on the
// same session: the conversation's shared one when given, else one private to this agent.
struct PreparedShell {
  // Both handles stay null unless prepare_shell_tool ran. The rows for bash and kill_shell each
  // require enable_bash, the same flag that triggers the preparation.
  llm::ToolHandle bash;
  llm::ToolHandle kill_shell;
};

// Configures one BashTool on the stack, builds the kill tool around its session, then moves the
// finished tool to the heap.
PreparedShell prepare_shell_tool(const AgentConfig& config) {
  agent::BashTool tool;
  // A shared session takes precedence, and the working directory is then passed along with it.
  // Without a session the directory is set on the default tool, and with neither the tool keeps
  // its own defaults.
  if (config.bash_session) {
    LD_LOG_INFO("🖥️ Bash tool using shared conversation session");
    tool = agent::BashTool::with_session(config.bash_session, config.bash_working_directory);
  } else if (config.bash_working_directory) {
    LD_LOG_INFO("🖥️ Bash tool configured with working directory: {}", *config.bash_working_directory);
    tool.working_dir = config.bash_working_directory;
  }
  // These settings have to follow the session choice, because with_session() replaces the whole
  // tool and would discard anything set earlier. An option left unset in the config leaves the
  // tool's default in place.
  if (config.bash_abort_signal) tool.abort = config.bash_abort_signal;
  if (config.bash_temp_files) tool.temp_files = config.bash_temp_files;
  if (config.bash_env_passthrough) tool.env_passthrough = config.bash_env_passthrough;
  if (config.bash_sandbox) tool.sandbox = *config.bash_sandbox;
  if (config.bash_spill_target) tool.spill_target = *config.bash_spill_target;
  PreparedShell prepared;
  // Must run before the std::move on the next line, since `tool` is in a moved-from state
  // afterwards.
  prepared.kill_shell = std::make_shared<agent::KillShellTool>(tool.session);
  prepared.bash = std::make_shared<agent::BashTool>(std::move(tool));
  return prepared;
}

// The web tools: web_search from config.web_search_provider, web_fetch from config.web_fetch_config
// (absent: no reader key, local mode, automatic method).
llm::ToolHandle make_web_search_tool(const AgentConfig& config) {
  return std::make_shared<agent::web::WebSearchTool>(config.web_search_provider, app_fetch_environment());
}
llm::ToolHandle make_web_fetch_tool(const AgentConfig& config) {
  return std::make_shared<agent::web::WebFetchTool>(config.web_fetch_config.value_or(WebFetchConfig{}),
                                                    app_fetch_environment());
}

// The file tools. read: project_root, read_image_question, read_supports_vision, read_url_fetcher,
// read_references; edit and write: project_root and file_history; grep and glob: their working
// directory (logged here) and project_root.
std::optional<std::filesystem::path> project_root_of(const AgentConfig& config) {
  // Keeps an absent root absent instead of turning it into an empty path, so the file tools can
  // tell the two apart.
  if (!config.project_root) return std::nullopt;
  return std::filesystem::path(*config.project_root);
}
llm::ToolHandle make_read_tool(const AgentConfig& config) {
  // Designated initializers must appear in the order in which ReadToolOptions declares its
  // members.
  return std::make_shared<agent::tools::ReadTool>(agent::tools::ReadToolOptions{
      .project_root = project_root_of(config),
      .image_question = config.read_image_question,
      .url_fetcher = config.read_url_fetcher,
      .reference_resolver = config.read_references,
      .supports_vision = config.read_supports_vision,
  });
}
llm::ToolHandle make_edit_tool(const AgentConfig& config) {
  return std::make_shared<agent::tools::EditTool>(project_root_of(config), config.file_history);
}
llm::ToolHandle make_write_tool(const AgentConfig& config) {
  return std::make_shared<agent::tools::WriteTool>(project_root_of(config), config.file_history);
}
llm::ToolHandle make_grep_tool(const AgentConfig& config) {
  if (config.grep_working_directory) {
    LD_LOG_INFO("🔎 Grep tool configured with working directory: {}", *config.grep_working_directory);
  }
  return std::make_shared<agent::tools::GrepTool>(config.grep_working_directory, config.project_root);
}
llm::ToolHandle make_glob_tool(const AgentConfig& config) {
  if (config.glob_working_directory) {
    LD_LOG_INFO("📂 Glob tool configured with working directory: {}", *config.glob_working_directory);
  }
  return std::make_shared<agent::tools::GlobTool>(config.glob_working_directory, config.project_root);
}

llm::ToolHandle make_ask_user_tool(const AgentConfig& config) {
  return std::make_shared<agent::AskUserTool>(config.ask_user_prompter);
}

// One row of the table. The first three members can be read without building anything; the two
// callbacks put off looking at the config and creating the tool until the builder loop needs them.
struct Entry {
  // Views a string literal, so copies of it stay valid after the table is destroyed.
  std::string_view name;
  const agent::tools::PermissionFacts* facts;  // declared beside the tool
  std::string_view adding_line;                // empty: never logged (web_search is always first when enabled)
  std::function<bool()> enabled;
  // Called after `enabled` has returned true; it may still return null, which the builder loop
  // handles.
  std::function<llm::ToolHandle()> make;
};

// Every tool the registry knows, in its order; `shell` is the shell tool prepared for the config.
std::vector<Entry> tool_entries(const AgentConfig& config, const PreparedShell& shell) {
  // The lambdas capture by reference, so the caller's config and shell must stay alive for as long
  // as the callbacks may run. Row order is registration order, so moving a row changes the order
  // in which the builder receives the tools.
  return {
      {"web_search", &agent::web::WebSearchArgs::kPermission, "", [&] { return config.enable_web_search; },
       [&] { return make_web_search_tool(config); }},
      {"web_fetch", &agent::web::WebFetchArgs::kPermission, "🌐 Adding web_fetch tool to agent",
       [&] { return config.enable_web_fetch; }, [&] { return make_web_fetch_tool(config); }},
      {"bash", &agent::BashArgs::kPermission, "🖥️ Adding bash tool to agent", [&] { return config.enable_bash; },
       [&] { return shell.bash; }},
      {"kill_shell", &agent::KillShellArgs::kPermission, "🔪 Adding kill_shell tool to agent",
       [&] { return config.enable_kill_shell && config.enable_bash; }, [&] { return shell.kill_shell; }},
      {"read", &agent::tools::ReadArgs::kPermission, "📖 Adding read tool to agent", [&] { return config.enable_read; },
       [&] { return make_read_tool(config); }},
      {"edit", &agent::tools::EditArgs::kPermission, "✏️ Adding edit tool to agent",
       [&] { return config.enable_edit; }, [&] { return make_edit_tool(config); }},
      {"write", &agent::tools::WriteArgs::kPermission, "📝 Adding write tool to agent",
       [&] { return config.enable_write; }, [&] { return make_write_tool(config); }},
      {"grep", &agent::tools::GrepArgs::kPermission, "🔎 Adding grep tool to agent", [&] { return config.enable_grep; },
       [&] { return make_grep_tool(config); }},
      {"glob", &agent::tools::GlobArgs::kPermission, "📂 Adding glob tool to agent", [&] { return config.enable_glob; },
       [&] { return make_glob_tool(config); }},
      {"mcp_schema", &McpSchemaTool::kPermission, "📋 Adding mcp_schema tool to agent",
       [&] { return config.mcp_schema != nullptr; }, [&] { return config.mcp_schema; }},
      {"mcp_tool_use", &McpToolUseTool::kPermission, "🔌 Adding mcp_tool_use tool to agent",
       [&] { return config.mcp_tool_use != nullptr; }, [&] { return config.mcp_tool_use; }},
      {"mcp_resource_read", &McpResourceReadTool::kPermission, "📚 Adding mcp_resource_read tool to agent",
       [&] { return config.mcp_resource_read != nullptr && config.mcp_schema != nullptr; },
       [&] { return config.mcp_resource_read; }},
      {"skill", &SkillTool::kPermission, "📋 Adding skill tool to agent", [&] { return config.skill_tool != nullptr; },
       [&] { return config.skill_tool; }},
      {"ask_user", &agent::AskUserTool::kPermission, "❓ Adding ask_user tool to agent",
       [&] { return config.ask_user_prompter != nullptr; }, [&] { return make_ask_user_tool(config); }},
  };
}

}  // namespace

// Reads names and facts from a table made with a default config and an empty shell. No callback is
// invoked, so no tool is created and no session is prepared.
void declare_registrable_tool_facts() {
  // Static storage keeps the list alive after the call and lets the lambda below use it without a
  // capture.
  static const std::vector<agent::permission::DeclaredToolFacts> declared = [] {
    const AgentConfig config;
    const PreparedShell shell;
    std::vector<agent::permission::DeclaredToolFacts> facts;
    for (const Entry& entry : tool_entries(config, shell)) facts.push_back({entry.name, entry.facts});
    return facts;
  }();
  static std::once_flag once;
  // A thread that arrives during the first declaration waits for it to finish, so no caller
  // returns before the facts are in place. If the declaration throws, the flag stays unset and the
  // next call tries again.
  std::call_once(once, [] { agent::permission::declare_tool_facts(declared); });
}

// The returned views refer to the literals in the table, so they outlive the local vector they are
// copied from.
std::vector<std::string_view> registrable_tool_names() {
  const AgentConfig config;
  const PreparedShell shell;
  std::vector<std::string_view> names;
  for (const Entry& entry : tool_entries(config, shell)) names.push_back(entry.name);
  return names;
}

size_t build_agent_with_tools(llm::AgentBuilder& builder, const AgentConfig& config) {
  // Done before the loop so that the facts are declared by the time a tool reaches the builder.
  declare_registrable_tool_facts();
  PreparedShell shell;
  // Without bash no shell tool is configured and nothing about it is logged.
  if (config.enable_bash) shell = prepare_shell_tool(config);
  const std::vector<Entry> entries = tool_entries(config, shell);

  size_t registered = 0;
  for (const Entry& entry : entries) {
    if (!entry.enabled()) continue;
    llm::ToolHandle tool = entry.make();
    // An enabled tool whose factory gives null is skipped and not counted in the return value.
    if (!tool) {
      LD_LOG_WARN("⚠️ The {} tool is not available in this build; not registered", entry.name);
      continue;
    }
    // The count covers tools really added, not rows visited. With web_search off and web_fetch and
    // read on, web_fetch arrives at count 0 and is not announced, then read arrives at count 1 and
    // logs its line.
    if (registered > 0 && !entry.adding_line.empty()) LD_LOG_INFO("{}", entry.adding_line);
    builder.tool(std::move(tool));
    ++registered;
  }
  return registered;
}

}  // namespace lumadrift::app
