#pragma once
// The agent settings of one chat turn, assembled step by step before the agent is created: the tool
// set and skills, the environment section of the system prompt, the capability gate, the built-in
// tools, the shell's temporary-file list, and the finished system prompt. Steps whose parts are
// not built yet (working folders and shell session, the permission gate, MCP servers, image
// questions, the ask-user prompter, the skill tool) log that they are skipped; the turn goes on
// without them. Nothing here fails the turn. Blocking store reads; run it on the turn's task.

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/src/commands/chat/turn_capabilities.h"
#include "app/src/commands/chat/turn_tools.h"
#include "app/src/db/database.h"
#include "app/src/llm/agent_config.h"
#include "app/src/models/provider.h"

namespace lumadrift::app::chat {

struct AssemblyInput {
  std::string conversation_id;
  std::string provider_type;
  std::string model_id;
  std::optional<std::string> system_prompt;
  std::optional<std::string> assistant_db_id;
  models::ModelParameters model_params;
  bool disable_tools = false;
  bool ask_user_broker_present = false;
  const CapabilitiesCache* capabilities = nullptr;
  SkillLocator skill_locator;  // empty: no skill roots on this device
  std::time_t now = 0;         // the moment whose local date the prompt names
};

struct AssembledTurn {
  AgentConfig config;
  TurnToolSet tools;
  BuiltinSwitches switches;
  TurnCapabilities capabilities;
};

// The agent settings from the turn's sampling parameters, every tool off and no system prompt.
AgentConfig config_from_parameters(const models::ModelParameters& params);

AssembledTurn assemble_turn(const Database& db, const AssemblyInput& input);

// Removes the shell tool's temporary files of the turn when it goes, on every way out of the turn.
class BashTempFileGuard {
 public:
  explicit BashTempFileGuard(std::shared_ptr<BashTempFiles> files) : files_(std::move(files)) {}
  ~BashTempFileGuard();
  BashTempFileGuard(const BashTempFileGuard&) = delete;
  BashTempFileGuard& operator=(const BashTempFileGuard&) = delete;

 private:
  std::shared_ptr<BashTempFiles> files_;
};

// Removes every listed file; one that cannot be removed is logged and the others still go.
void cleanup_temp_files(BashTempFiles& files);

}  // namespace lumadrift::app::chat
