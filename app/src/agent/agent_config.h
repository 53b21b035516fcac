#pragma once
// The settings one agent is assembled from: system prompt, sampling settings, tool switches, tool
// settings and the shared handles of the turn.
//
// A plain value. Callers start from the default (everything absent, every switch off) and set what
// they need; the factory may copy it and adjust the copy, never the caller's record. Copies share
// the handles (std::shared_ptr) and copy everything else; the ready-made tools are shared too,
// since none of them is changed after it was made.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/web_fetch/fetch_config.h"
#include "app/src/db/settings.h"  // SearchProvider
#include "platform/llm/hook.h"
#include "platform/llm/tool.h"
#include "platform/runtime/mutex_slot.h"

namespace lumadrift::agent::tools {
class ImageQuestionResponder;
class UrlByteFetcher;
class ReferenceResolver;
}  // namespace lumadrift::agent::tools
namespace lumadrift::agent::file_history {
class FileHistory;
}  // namespace lumadrift::agent::file_history

namespace lumadrift::agent {
// Collaborators of tools that other parts of the program build; registration only passes them on.
class SessionSlot;
class AbortSignal;
class AskUserPrompter;
struct BashSandbox;
struct SpillTarget;
}  // namespace lumadrift::agent

namespace lumadrift::app {

using agent::web::FetchMode;
using agent::web::LocalMethod;
using WebFetchConfig = agent::web::FetchConfig;

struct AgentConfig {
  // Request settings.
  std::optional<std::string> system_prompt;  // an empty text counts as present
  std::optional<double> temperature;
  std::optional<uint64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<nlohmann::json> additional_params;

  // Tool switches and settings.
  bool enable_web_search = false;
  SearchProvider web_search_provider = SearchProvider::DuckDuckGo;
  bool enable_web_fetch = false;
  std::optional<WebFetchConfig> web_fetch_config;
  bool enable_bash = false;
  std::optional<std::string> bash_working_directory;
  bool enable_read = false;
  bool enable_edit = false;
  bool enable_write = false;
  bool enable_grep = false;
  bool enable_glob = false;
  bool enable_kill_shell = false;  // only together with enable_bash
  std::shared_ptr<agent::tools::ImageQuestionResponder> read_image_question;
  std::optional<bool> read_supports_vision;
  std::shared_ptr<agent::tools::UrlByteFetcher> read_url_fetcher;
  std::shared_ptr<agent::tools::ReferenceResolver> read_references;
  std::optional<std::string> grep_working_directory;
  std::optional<std::string> glob_working_directory;
  std::shared_ptr<agent::SessionSlot> bash_session;
  std::shared_ptr<agent::AbortSignal> bash_abort_signal;
  // The temporary files the shell tool creates during one turn, removed after it.
  std::shared_ptr<runtime::MutexSlot<std::vector<std::filesystem::path>>> bash_temp_files;
  std::optional<std::vector<std::string>> bash_env_passthrough;
  std::shared_ptr<agent::file_history::FileHistory> file_history;
  std::shared_ptr<const agent::SpillTarget> bash_spill_target;
  std::shared_ptr<const agent::BashSandbox> bash_sandbox;

  // Ready-made tools: their presence is their switch. "mcp_resource_read" only beside "mcp_schema".
  llm::ToolHandle mcp_schema;
  llm::ToolHandle mcp_tool_use;
  llm::ToolHandle mcp_resource_read;
  llm::ToolHandle skill_tool;
  std::shared_ptr<agent::AskUserPrompter> ask_user_prompter;

  std::optional<std::string> project_root;
  // The permission gate as the hook every tool call passes. An agent with tools and no gate
  // refuses every call.
  llm::HookHandle permission_gate;

  AgentConfig with_system_prompt(std::string_view text) &&;
  AgentConfig with_skill_tool(llm::ToolHandle tool) &&;
  AgentConfig with_bash_sandbox(std::shared_ptr<const agent::BashSandbox> sandbox) &&;
  AgentConfig with_mcp_tool_use(llm::ToolHandle tool) &&;
  AgentConfig with_mcp_resource_read(llm::ToolHandle tool) &&;
  AgentConfig with_read_references(std::shared_ptr<agent::tools::ReferenceResolver> resolver) &&;
  AgentConfig with_read_url_fetcher(std::shared_ptr<agent::tools::UrlByteFetcher> fetcher) &&;
  AgentConfig with_read_image_question(std::shared_ptr<agent::tools::ImageQuestionResponder> responder) &&;

  // Whether any tool would be registered (kill_shell and mcp_resource_read cannot bring one alone).
  bool wants_tools() const;
};

}  // namespace lumadrift::app
