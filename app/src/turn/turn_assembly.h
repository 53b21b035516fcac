#pragma once
// The agent settings of one chat turn, assembled step by step before the agent is created: the tool
// set and skills, the environment section of the system prompt, the capability gate, the built-in
// tools, the working folders and the conversation's shell session, the permission gate, the
// ask-user prompter, the read tool's vision model for image questions, the MCP servers, and the
// finished system prompt. Nothing here fails the turn. Blocking store reads; run it on the turn's
// task.

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/src/agent/agent_config.h"
#include "app/src/agent/ask_user.h"
#include "app/src/agent/references.h"
#include "app/src/agent/tools/image_question.h"
#include "app/src/agent/working_folders.h"
#include "app/src/db/database.h"
#include "app/src/mcp/manager.h"
#include "app/src/model_catalog/model_route.h"
#include "app/src/models/provider.h"
#include "app/src/storage/storage.h"
#include "app/src/turn/tool_display.h"
#include "app/src/turn/turn_capabilities.h"
#include "app/src/turn/turn_permission.h"
#include "app/src/turn/turn_tools.h"

namespace lumadrift::app::chat {

struct AssemblyInput {
  std::string conversation_id;
  // How to reach the conversation's model: an Auto-mode turn's judge and the read tool's image
  // questions go to it too.
  ModelRoute route;
  std::optional<std::string> system_prompt;
  std::optional<std::string> assistant_db_id;
  models::ModelParameters model_params;
  bool disable_tools = false;
  const CapabilitiesCache* capabilities = nullptr;
  SkillLocator skill_locator;  // empty: no skill roots on this device
  std::time_t now = 0;         // the moment whose local date the prompt names

  // What the turn's tools and gate share with the rest of the program. Without the folders no
  // working folders are prepared; without a registry the turn has no gate (its tools are refused).
  std::optional<AppDirs> dirs;
  std::string user_message_id;
  std::shared_ptr<agent::BashSessionManager> bash_manager;
  std::shared_ptr<ApprovalRegistry> approvals;
  std::shared_ptr<SessionGrantsMap> session_grants;
  EventEmitter emit;
  std::shared_ptr<AskUserBroker> ask_user_broker;
  runtime::CancellationToken cancel;
  std::function<std::optional<agent::sandbox::SandboxBackend>()> detect_backend;  // empty: the machine's
  // The turn's own request: what an Auto-mode turn's judge weighs the calls against.
  std::string user_text;
  std::shared_ptr<McpConnectionManager> mcp_manager;  // none: no MCP servers
};

struct AssembledTurn {
  AgentConfig config;
  TurnToolSet tools;
  BuiltinSwitches switches;
  TurnCapabilities capabilities;
  // Deletes the shell's temporary files when the last holder lets go.
  std::shared_ptr<BashTempFileGuard> temp_guard;
  std::shared_ptr<PermissionGate> gate;
  // Tool name (and "{server}/{tool}") -> MCP server, for the run's events and stored steps.
  std::shared_ptr<const McpToolServers> mcp_tool_servers = std::make_shared<const McpToolServers>();
};

// The agent settings from the turn's sampling parameters, every tool off and no system prompt.
AgentConfig config_from_parameters(const models::ModelParameters& params);

// Who answers the read tool's questions about images: the model of "aux_vision_model_id" when
// that names a usable model, else the conversation's own model unless it is known not to accept
// images, else nobody. Questions end when the turn is stopped.
std::shared_ptr<VisionQuestionResponder> image_question_responder(const Database& db, const AssemblyInput& input,
                                                                  const TurnCapabilities& capabilities);

// The read tool's resolver of the conversation's "attachment://" and "tool-output://" references;
// nothing (logged) when the attachments folder cannot be named.
std::shared_ptr<ConversationReferences> conversation_references(const Database& db, const AssemblyInput& input,
                                                                std::optional<std::filesystem::path> tool_output_dir);

AssembledTurn assemble_turn(const Database& db, const AssemblyInput& input);

}  // namespace lumadrift::app::chat
