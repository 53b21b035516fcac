#include "app/src/turn/streaming.h"

#include <chrono>
#include <ctime>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/src/agent/agent_builder.h"
#include "app/src/agent/ask_user.h"
#include "app/src/agent/local_server_turns.h"
#include "app/src/skills/roots.h"
#include "app/src/turn/stream_run.h"
#include "app/src/turn/title.h"
#include "app/src/turn/turn_assembly.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app {
namespace {

// A turn whose reply never begins still ends; the title waits no longer than this for either.
constexpr std::chrono::minutes kTitleStartWait{5};

// The run's events that show the reply has begun to arrive, or that the turn is over.
bool begins_or_ends_reply(std::string_view event) {
  static constexpr std::string_view kEvents[] = {"chat-stream",       "reasoning-started", "chat-stream-reasoning",
                                                 "tool-call-started", "chat-stream-image", "chat-complete",
                                                 "chat-error",        "generation-stopped"};
  for (auto e : kEvents) {
    if (e == event) return true;
  }
  return false;
}

}  // namespace

void handle_agent_streaming(const ChatTurnRequest& r, PreparedTurn p) {
  LD_LOG_INFO("✅ [agent_streaming] Using {} provider with agent API", r.route.provider_type);
  // From before the gate is prepared (an Auto-mode turn may start the judge's capability check) to
  // the end of the run: background work for the same local server waits meanwhile.
  const auto server_turn = local_server_turns::begin_turn(r.route);
  const TurnEnv env{broker_event_emitter(r.app), AppDirs::from(r.app.paths())};
  const Database& db = *r.state.db;
  // The catalog names only skills whose SKILL.md is on this device; without roots no skill is offered.
  chat::SkillLocator skill_locator;
  try {
    skill_locator = [roots = skills::SkillRoots::from_paths(r.app.paths())](
                        std::string_view source, std::string_view path) { return roots.local_skill_md(source, path); };
  } catch (const std::exception&) {
  }

  // A stop that arrives now cancels the token; the assembly still completes and the run, which
  // receives the same token, ends the turn.
  chat::AssembledTurn turn =
      chat::assemble_turn(db, chat::AssemblyInput{.conversation_id = r.conversation_id,
                                                  .route = r.route,
                                                  .system_prompt = p.system_prompt,
                                                  .assistant_db_id = r.assistant_db_id,
                                                  .model_params = p.model_params,
                                                  .disable_tools = r.disable_tools,
                                                  .capabilities = r.state.capabilities.get(),
                                                  .skill_locator = skill_locator,
                                                  .now = std::time(nullptr),
                                                  .dirs = env.dirs,
                                                  .user_message_id = r.user_message_id,
                                                  .bash_manager = r.state.bash_manager,
                                                  .approvals = r.state.approvals,
                                                  .session_grants = r.state.session_grants,
                                                  .emit = env.emit,
                                                  .ask_user_broker = r.app.try_state<AskUserBroker>(),
                                                  .cancel = r.cancel_token,
                                                  .user_text = r.content,
                                                  .mcp_manager = r.state.mcp_manager});
  // Removes the shell's temporary files on every way out below, the early one included.
  const std::shared_ptr<BashTempFileGuard> temp_files = turn.temp_guard;

  std::optional<llm::Agent> agent;
  try {
    agent = create_provider_agent(r.route, turn.config);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("❌ [agent_streaming] Failed to create agent: {}", e.what());
    end_turn(env.emit, r.lease.get(), r.cancel_token, r.conversation_id, "chat-error",
             nlohmann::json{{"conversation_id", r.conversation_id},
                            {"error", fmt::format("Failed to create agent: {}", e.what())}});
    return;
  }

  // The title runs beside the reply and is never awaited; a stop of the turn does not end it (its
  // own time limit does). It starts once the reply has begun to arrive (or the turn has ended), so a
  // server with few slots answers the user's own request first.
  const runtime::CancellationToken reply_began;
  runtime::spawn([db = r.state.db, emit = env.emit, reply_began,
                  input = chat::AutoTitleInput{r.conversation_id, r.content, chat::ConversationModel{r.route}}] {
    reply_began.wait_for(kTitleStartWait);
    chat::auto_generate_title_if_needed(*db, emit, input, chat::provider_text_call(), runtime::CancellationToken());
  }).detach();
  const TurnEnv run_env{[emit = env.emit, reply_began](std::string_view name, const nlohmann::json& payload) {
                          if (!reply_began.is_cancelled() && begins_or_ends_reply(name)) reply_began.cancel();
                          emit(name, payload);
                        },
                        env.dirs};

  AgentStreamContext context;
  context.conversation_id = r.conversation_id;
  context.user_content = r.content;
  context.user_message_id = r.user_message_id;
  context.model_id = r.route.model_id;
  context.provider_type = r.route.provider_type;
  context.stored_images = std::move(p.stored_images);
  context.model_db_id = r.model_db_id;
  context.assistant_db_id = r.assistant_db_id;
  context.mcp_tool_servers = turn.mcp_tool_servers;
  context.has_system_prompt = p.system_prompt.has_value();
  context.tools_disabled = r.disable_tools;
  context.supports_vision = turn.capabilities.supports_vision.value_or(true);
  context.route = r.route;
  run_agent_stream(run_env, r.state, std::move(*agent), std::move(p.messages), context, r.cancel_token, r.lease);
}

}  // namespace lumadrift::app
