#pragma once
// The permission mode and gate of one chat turn: the mode comes from the conversation's settings (or
// the global default) and is pinned into the conversation the first time; the sandbox is used when
// the machine has one and the mode is not Yolo; the gate gets everything it decides with, and the
// shell tool its sandbox with the gate as escalator.
//
// Blocking store reads; run it on the turn's task.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/src/tools/bash.h"
#include "app/src/db/database.h"
#include "app/src/events/event_emitter.h"
#include "app/src/permission/judge_turn.h"
#include "app/src/permission/permission_gate.h"
#include "app/src/state/app_state.h"

namespace lumadrift::app::chat {

struct TurnGateInput {
  std::string conversation_id;
  bool bash = false;
  std::optional<std::filesystem::path> project_root;
  std::optional<std::filesystem::path> scratch_dir;  // the conversation's scratch folder path
  std::shared_ptr<agent::BashSessionManager> sessions;
  std::shared_ptr<ApprovalRegistry> approvals;
  std::shared_ptr<SessionGrantsMap> session_grants;
  EventEmitter emit;
  // The machine's sandbox; empty means agent::sandbox::detect_backend.
  std::function<std::optional<agent::sandbox::SandboxBackend>()> detect_backend;
  // The judge's inputs for an Auto-mode turn; without them Auto mode asks. Its context is filled here.
  std::optional<JudgeTurnInput> judge;
};

struct TurnGate {
  PermissionMode mode = PermissionMode::Ask;
  std::shared_ptr<PermissionGate> gate;
  std::optional<agent::BashSandbox> sandbox;  // bash enabled and sandboxed
  std::shared_ptr<McpHintsMap> mcp_hints;     // the gate's MCP tool hints, filled by the MCP step
};

// Steps 1 and 2: the conversation's mode, pinned into its settings when the stored text is not one.
PermissionMode turn_permission_mode(const Database& db, const std::string& conversation_id);

TurnGate prepare_turn_gate(const Database& db, const TurnGateInput& input);

}  // namespace lumadrift::app::chat
