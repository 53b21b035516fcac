/*
 * Settles how one chat turn asks before its tools act. prepare_turn_gate takes the conversation's
 * mode from turn_permission_mode, looks for a sandbox backend, lets a judge confirm Auto mode or
 * falls back to Ask, and gathers the answers in a GateEnvironment. When a session manager is
 * given, its per-conversation flags go to both the gate and the shell's sandbox. Handles needed
 * afterwards are copied before the environment is moved into the gate, and the gate must exist
 * before the sandbox, whose escalator holds it.
 */
#include "app/src/turn/turn_permission.h"

#include "agent-core/src/sandbox/backend.h"
#include "agent-core/src/tools/bash_session_manager.h"
#include "app/src/db/conversation_settings.h"
#include "platform/log/logger.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app::chat {
namespace {

PermissionMode from_model(models::PermissionMode mode) {
  switch (mode) {
    case models::PermissionMode::Ask: return PermissionMode::Ask;
    case models::PermissionMode::Auto: return PermissionMode::Auto;
    case models::PermissionMode::Yolo: return PermissionMode::Yolo;
  }
  // Reached only by a value outside the three enumerators, for example one made by a cast; it
  // becomes Ask.
  return PermissionMode::Ask;
}

models::PermissionMode to_model(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::Ask: return models::PermissionMode::Ask;
    case PermissionMode::Auto: return models::PermissionMode::Auto;
    case PermissionMode::Yolo: return models::PermissionMode::Yolo;
  }
  return models::PermissionMode::Ask;
}

std::string_view log_name(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::Ask: return "Ask";
    case PermissionMode::Auto: return "Auto";
    case PermissionMode::Yolo: return "Yolo";
  }
  return "Ask";
}

}  // namespace

// The result is base in every case; the raw read that follows only decides whether base is also
// written back. Both later steps catch Error and log it, so a failed read or write costs the pin
// and not the turn. An Error thrown by default_permission_mode does leave this function.
PermissionMode turn_permission_mode(const Database& db, const std::string& conversation_id) {
  PermissionMode base;
  try {
    base = from_model(db::get_conversation_settings(db, conversation_id).permission_mode);
  } catch (const Error&) {
    base = from_model(db::default_permission_mode(db));
  }

  std::optional<std::string> stored;
  // Separates a failed query from an absent value. Both leave stored empty, but after a failure
  // nothing is written, so a choice that could not be read is not overwritten.
  bool readable = true;
  try {
    auto c = db.main().acquire();
    auto st = c->query(
        "SELECT permission_mode FROM conversation_settings\n             WHERE conversation_id = ? AND deleted_at IS "
        "NULL",
        conversation_id);
    if (st.step() && !st.is_null(0)) stored = st.get<std::string>(0);
  } catch (const Error& e) {
    readable = false;
    LD_LOG_WARN("⚠️ [agent_streaming] Stored permission mode unreadable: {}", e.message());
  }
  // The match is exact: no live row, a NULL or "Auto" with a capital letter all get base written,
  // while "auto" leaves the row as it is.
  const bool recognised = stored == std::optional<std::string>("ask") || stored == std::optional<std::string>("auto") ||
                          stored == std::optional<std::string>("yolo");
  if (readable && !recognised) {
    try {
      models::UpdateConversationSettingsRequest pin;
      pin.permission_mode = to_model(base);
      db::update_conversation_settings(db, conversation_id, pin);
    } catch (const Error& e) {
      LD_LOG_WARN("⚠️ [agent_streaming] Could not pin permission mode: {}", e.message());
    }
  }
  return base;
}

TurnGate prepare_turn_gate(const Database& db, const TurnGateInput& in) {
  TurnGate out;
  const PermissionMode base = turn_permission_mode(db, in.conversation_id);
  const auto backend = in.detect_backend ? in.detect_backend() : agent::sandbox::detect_backend();
  PermissionMode mode = base;
  // Auto mode keeps its mode only with an eligible judge; otherwise the turn asks.
  std::optional<JudgeTurnInput> judge_input = base == PermissionMode::Auto ? in.judge : std::nullopt;
  if (base == PermissionMode::Auto && !judge_input) {
    mode = PermissionMode::Ask;
    LD_LOG_INFO("🛡️ [agent_streaming] auto resolved to {} (judge {})", "Ask", "none");
  }

  // Worked out before the judge runs, because the judge's context needs it. A later drop from Auto
  // to Ask does not make it stale, since Yolo is the only mode that rules the sandbox out. Ask
  // with bash on and a backend found gives true; Yolo with the same gives false.
  const bool sandboxed = mode != PermissionMode::Yolo && in.bash && backend.has_value();
  GateEnvironment env;
  if (judge_input) {
    auto& ctx = judge_input->context;
    ctx.workspace = in.project_root;
    if (in.bash) ctx.scratch_dir = in.scratch_dir;
    ctx.sandboxed = sandboxed;
    if (in.sessions) {
      // load() copies the flag's value at this moment for the judge, while the environment below
      // takes the shared flag itself and so follows later changes.
      ctx.network_open = in.sessions->network_flag(in.conversation_id)->load();
      if (sandboxed) ctx.cwd_drifted = in.sessions->cwd_drift_flag(in.conversation_id)->load();
    }
    JudgeTurn judged = prepare_judge_turn(db, *judge_input);
    if (judged.pending)
      LD_LOG_INFO("🛡️ [agent_streaming] Capability check of {} still running; this turn asks", judged.judge_label);
    LD_LOG_INFO("🛡️ [agent_streaming] auto resolved to {} (judge {})", judged.judged ? "Judged" : "Ask",
                judged.judge_label);
    if (judged.judged) {
      env.judge = judged.session;
      // No MCP servers are connected for a turn yet; the posture lists none.
      env.judge->set_mcp_servers(posture_server_names({}));
    } else {
      mode = PermissionMode::Ask;
    }
  }
  LD_LOG_INFO("🛡️ [agent_streaming] Permission mode: {}", log_name(mode));
  out.mode = mode;

  env.workspace = in.project_root;
  if (in.bash) env.scratch_dir = in.scratch_dir;
  if (in.sessions) {
    env.network = in.sessions->network_flag(in.conversation_id);
    if (sandboxed) env.cwd_drift = in.sessions->cwd_drift_flag(in.conversation_id);
    env.shell = in.sessions->session_slot(in.conversation_id);
  }
  env.sandboxed = sandboxed;
  // sandboxed must be tested first: it implies that backend has a value, which the dereference
  // needs.
  env.sandbox_shows_workspace_secrets = sandboxed && backend->kind == agent::sandbox::SandboxBackend::Kind::Landlock;
  // These copies have to be taken before std::move(env) below, as env's members can't be relied on
  // after it.
  auto deltas = env.deltas;
  out.mcp_hints = env.mcp_hints;
  // Without a session manager, fresh flags that start at false take the place of the shared ones.
  auto network = env.network ? env.network : std::make_shared<std::atomic<bool>>(false);
  auto drift = env.cwd_drift ? env.cwd_drift : std::make_shared<std::atomic<bool>>(false);

  out.gate = PermissionGate::with_environment(in.conversation_id, mode, in.session_grants, in.approvals, in.emit,
                                              std::move(env));
  if (in.bash && sandboxed && in.scratch_dir) {
    LD_LOG_INFO("🛡️ [agent_streaming] Bash sandbox enabled (backend {}, scratch {})", backend->name(),
                in.scratch_dir->string());
    out.sandbox =
        agent::BashSandbox{*in.scratch_dir, backend, network, deltas, drift, std::make_shared<GateEscalator>(out.gate)};
  }
  return out;
}

}  // namespace lumadrift::app::chat
