/*
 * Puts together what one chat turn needs before the agent runs: its configuration, tools, working
 * folders, permission gate, MCP servers and system prompt. One `AssembledTurn` passes through a
 * fixed series of steps, and later steps read what earlier ones left in it. The tool ids decide
 * the switches, the switches decide which tools are enabled, and the prepared folders feed the
 * shell, file, gate and MCP steps. The prompt is finished last because its text depends on the
 * skill and MCP tools that were really installed. Parts that a turn cannot have, such as a vision
 * model or attachments, are left out without failing the turn.
 */
#include "app/src/turn/turn_assembly.h"

#include <filesystem>
#include <system_error>

#include "agent-core/src/web_fetch/web_fetch_tool.h"
#include "app/src/agent/references.h"
#include "app/src/agent/tools/image_question.h"
#include "app/src/mcp/tool_mirror.h"
#include "app/src/model_catalog/aux_models.h"
#include "app/src/permission/judge_turn.h"
#include "app/src/permission/permission_hook.h"
#include "app/src/skills/skill_tool.h"
#include "app/src/turn/mcp_turn.h"
#include "app/src/turn/system_prompt.h"
#include "app/src/web_fetch/fetch_settings.h"
#include "platform/base/json.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {

AgentConfig config_from_parameters(const models::ModelParameters& params) {
  AgentConfig config;
  config.temperature = params.temperature;
  // A limit of zero or less counts as not set and leaves the default. The test has to come before
  // the cast, which would turn a negative number into a huge limit.
  if (params.max_tokens && *params.max_tokens > 0) config.max_tokens = static_cast<uint64_t>(*params.max_tokens);
  config.top_p = params.top_p;
  config.frequency_penalty = params.frequency_penalty;
  config.presence_penalty = params.presence_penalty;
  // Text that is not valid JSON yields an empty result here rather than an error that ends the
  // turn.
  if (params.additional_params) config.additional_params = try_parse_json(params.additional_params->text);
  return config;
}

// Null when no vision model is found, which `enable_read_tool` takes as the sign to offer metadata
// only. The limits tie the questions to the turn's cancellation token as well as to the one-shot
// time limit.
std::shared_ptr<VisionQuestionResponder> image_question_responder(const Database& db, const AssemblyInput& in,
                                                                  const TurnCapabilities& capabilities) {
  const ConversationModel model{in.route, vision_support(capabilities.supports_vision)};
  auto vision = resolve_aux_vision(db, model);
  if (!vision) return nullptr;
  return std::make_shared<VisionQuestionResponder>(std::move(*vision), CallLimits{in.cancel, kOneShotTimeLimit});
}

// Null when the attachments folder cannot be determined: the turn then loses its references but
// still runs. Only `Error` is handled this way; an exception of another type reaches the caller.
std::shared_ptr<ConversationReferences> conversation_references(const Database& db, const AssemblyInput& in,
                                                                std::optional<std::filesystem::path> tool_output_dir) {
  std::filesystem::path attachments;
  try {
    attachments = get_attachments_dir(in.dirs.value_or(AppDirs{}));
  } catch (const Error& e) {
    LD_LOG_WARN("⚠️ [agent_streaming] Attachment references unavailable: {}", e.message());
    return nullptr;
  }
  // The references get a `Database` object of their own, so they do not depend on how long the
  // caller's reference lives.
  return std::make_shared<ConversationReferences>(in.conversation_id, std::move(attachments),
                                                  std::move(tool_output_dir), std::make_shared<const Database>(db));
}

namespace {

void offer_skills(AssembledTurn& turn) {
  // Without skills `skill_tool` stays unset, and `finish_prompt` relies on that to leave the
  // skills out of the prompt.
  if (turn.tools.skills.empty()) return;
  std::vector<SkillCatalogEntry> catalog;
  catalog.reserve(turn.tools.skills.size());
  for (const auto& s : turn.tools.skills) catalog.push_back(SkillCatalogEntry{s.name, s.path, s.description});
  turn.config.skill_tool = std::make_shared<SkillTool>(std::move(catalog));
}

void enable_web_tools(const Database& db, const BuiltinSwitches& sw, AgentConfig& config) {
  if (sw.web_search) {
    const std::string provider = turn_search_provider_id(db);
    LD_LOG_INFO("🔍 [agent_streaming] Enabling web_search tool with provider: {}", provider);
    config.enable_web_search = true;
    // An id that names no known provider falls back to DuckDuckGo, while the log line above still
    // shows the id as it was read.
    config.web_search_provider = search_provider_from_id(provider).value_or(SearchProvider::DuckDuckGo);
  }
  if (sw.web_fetch) {
    LD_LOG_INFO("🌐 [agent_streaming] Enabling web_fetch tool");
    config.web_fetch_config = load_fetch_config(db);
    config.enable_web_fetch = true;
  }
}

// Shell basics, in every turn: the temporary-file list; then the working folders and the
// conversation's shell session.
TurnWorkingFolders working_folders(const AssemblyInput& in, const BuiltinSwitches& sw,
                                   const std::optional<std::string>& working_directory) {
  TurnWorkingFolders folders;
  // This list serves turns that lack the directories or the shell manager, so a temporary-file
  // list exists either way. When both are present, the whole struct is replaced by the prepared
  // one, list included.
  folders.temp_files = agent::BashTool::make_temp_file_list();
  if (in.dirs && in.bash_manager) {
    folders =
        prepare_working_folders(*in.dirs, *in.bash_manager, in.conversation_id, in.user_message_id, working_directory,
                                TurnToolSwitches{sw.bash, sw.edit, sw.write, sw.grep, sw.glob});
  }
  return folders;
}

// The temporary-file list, its guard and the spill target are set even when bash is off; only the
// session and the working directory depend on the switch.
void enable_shell_tools(const BuiltinSwitches& sw, const TurnWorkingFolders& folders, AssembledTurn& turn) {
  AgentConfig& config = turn.config;
  // A guard from the prepared folders is reused; otherwise one is made over the same list that the
  // configuration gets on the next line, so both refer to the same files. It is kept in the turn,
  // not in the configuration.
  turn.temp_guard = folders.temp_guard ? folders.temp_guard : std::make_shared<BashTempFileGuard>(folders.temp_files);
  config.bash_temp_files = folders.temp_files;
  if (folders.spill_target)
    config.bash_spill_target = std::make_shared<const agent::SpillTarget>(*folders.spill_target);
  if (sw.bash) {
    LD_LOG_INFO("🖥️ [agent_streaming] Enabling bash tool");
    config.enable_bash = true;
    // The session and its abort signal belong together and are taken as a pair. Without a prepared
    // session bash is still enabled, and both fields keep their defaults.
    if (folders.bash_session) {
      config.bash_session = folders.bash_session->session;
      config.bash_abort_signal = folders.bash_session->abort;
    }
    config.bash_working_directory = folders.bash_working_dir;
  }
  if (sw.kill_shell) {
    LD_LOG_INFO("🔪 [agent_streaming] Enabling kill_shell tool");
    config.enable_kill_shell = true;
  }
}

// The read tool with what the turn can add to it: image questions to a vision model, URLs, and the
// conversation's own attachments and outputs.
void enable_read_tool(const Database& db, const AssemblyInput& in, const TurnWorkingFolders& folders,
                      AssembledTurn& turn) {
  // A reference to the member, so the steps below that move the configuration out and assign the
  // result back leave this name valid.
  AgentConfig& config = turn.config;
  LD_LOG_INFO("📖 [agent_streaming] Enabling read tool");
  config.enable_read = true;
  if (turn.capabilities.supports_vision) config.read_supports_vision = turn.capabilities.supports_vision;
  if (auto responder = image_question_responder(db, in, turn.capabilities)) {
    config = std::move(config).with_read_image_question(std::move(responder));
  } else {
    LD_LOG_INFO("👁️ [agent_streaming] No vision model for image questions; metadata fallback only");
  }
  // URL reading follows the web_fetch switch: a turn with web fetching off gives the read tool no
  // fetcher either.
  if (turn.switches.web_fetch)
    config = std::move(config).with_read_url_fetcher(std::make_shared<agent::web::HttpUrlByteFetcher>());
  // Null when the attachments folder was unavailable; reading then works without references.
  if (auto references = conversation_references(db, in, folders.tool_output_dir))
    config = std::move(config).with_read_references(std::move(references));
}

// The file history and the project root are set whatever the switches say, while grep and glob
// receive their own working directories only when they are enabled.
void enable_file_tools(const BuiltinSwitches& sw, const TurnWorkingFolders& folders, AgentConfig& config) {
  config.file_history = folders.file_history;
  if (sw.edit) {
    LD_LOG_INFO("✏️ [agent_streaming] Enabling edit tool");
    config.enable_edit = true;
  }
  if (sw.write) {
    LD_LOG_INFO("📝 [agent_streaming] Enabling write tool");
    config.enable_write = true;
  }
  if (sw.grep) {
    LD_LOG_INFO("🔎 [agent_streaming] Enabling grep tool");
    config.enable_grep = true;
    config.grep_working_directory = folders.grep_working_dir;
  }
  if (sw.glob) {
    LD_LOG_INFO("📂 [agent_streaming] Enabling glob tool");
    config.enable_glob = true;
    config.glob_working_directory = folders.glob_working_dir;
  }
  config.project_root = folders.project_root;
}

// The permission gate, whatever tools the turn offers; returns the hints its MCP servers fill in.
std::shared_ptr<McpHintsMap> install_permission_gate(const Database& db, const AssemblyInput& in,
                                                     const TurnWorkingFolders& folders, AssembledTurn& turn) {
  const BuiltinSwitches& sw = turn.switches;
  AgentConfig& config = turn.config;
  // The gate is given the same project root that the file tools get, so both work from one path.
  // The judge uses the turn's own route and cancellation token; the names of the MCP servers are
  // not known yet and reach it later through `tell_judge_the_mcp_servers`.
  TurnGate gate = prepare_turn_gate(
      db,
      TurnGateInput{.conversation_id = in.conversation_id,
                    .bash = sw.bash,
                    .project_root = folders.project_root ? std::optional<std::filesystem::path>(*folders.project_root)
                                                         : std::nullopt,
                    .scratch_dir = folders.scratch_dir,
                    .sessions = in.bash_manager,
                    .approvals = in.approvals,
                    .session_grants = in.session_grants,
                    .emit = in.emit,
                    .detect_backend = in.detect_backend,
                    .judge = JudgeTurnInput{
                        ProviderJudge(in.route), in.conversation_id, in.user_message_id, in.user_text, {}, in.cancel}});
  // Only needed when the turn can run shell commands.
  if (sw.bash) config.bash_env_passthrough = bash_env_passthrough();
  if (gate.sandbox)
    config = std::move(config).with_bash_sandbox(std::make_shared<const agent::BashSandbox>(*gate.sandbox));
  // The configuration gets the gate wrapped in a hook, while the turn keeps the gate itself,
  // because later steps check whether it is there and ask it for its judge.
  config.permission_gate = std::make_shared<PermissionHook>(gate.gate);
  turn.gate = gate.gate;
  return gate.mcp_hints;
}

void offer_mcp_tools(const Database& db, const AssemblyInput& in, const TurnWorkingFolders& folders,
                     const std::optional<std::string>& working_directory, std::shared_ptr<McpHintsMap> turn_hints,
                     AssembledTurn& turn) {
  // A server told of a root may give up the folders its own configuration names for it (a
  // filesystem server does), so only a folder the user chose is offered; the conversation's
  // scratch folder never is.
  std::optional<std::filesystem::path> root;
  if (working_directory) root = std::filesystem::path(*working_directory);
  // Receives `turn.config` to extend; `finish_prompt` later looks at its `mcp_tool_use`. The hints
  // are passed on only if a gate exists to use them. Without app directories the definitions
  // folder is worked out from a default `AppDirs`.
  McpToolServers servers = configure_mcp_turn(db,
                                              McpTurnInput{.conversation_id = in.conversation_id,
                                                           .tool_ids = turn.tools.tool_ids,
                                                           .root = root,
                                                           .definitions_dir = in.dirs ? tool_definitions_dir(*in.dirs)
                                                                                      : tool_definitions_dir(AppDirs{}),
                                                           .tool_output_dir = folders.tool_output_dir,
                                                           .manager = in.mcp_manager,
                                                           .emit = in.emit,
                                                           .hints = turn.gate ? std::move(turn_hints) : nullptr,
                                                           .cancel = in.cancel},
                                              turn.config);
  // Shared as const, so that holders of the map can read it during the turn but not change it.
  turn.mcp_tool_servers = std::make_shared<const McpToolServers>(std::move(servers));
}

void tell_judge_the_mcp_servers(const AssembledTurn& turn) {
  // A turn may have no gate, or a gate without a judge; there is nobody to tell in either case.
  if (!turn.gate || !turn.gate->judge()) return;
  std::vector<std::string> names;
  // The map has one entry for each tool, so a server with three tools is pushed three times. It is
  // dereferenced even in a turn that skipped `offer_mcp_tools`, so `AssembledTurn` must start out
  // with a non-null map.
  for (const auto& [tool, server] : *turn.mcp_tool_servers) names.push_back(server);
  turn.gate->judge()->set_mcp_servers(posture_server_names(std::move(names)));
}

void finish_prompt(const Database& db, const AssemblyInput& in, const std::optional<std::string>& working_directory,
                   std::string prompt, AssembledTurn& turn) {
  const BuiltinSwitches& sw = turn.switches;
  AgentConfig& config = turn.config;
  // With tools disabled the visual and the files sections are both left out, and the visual
  // instructions are not read from the database. The file placement text takes edit and write as
  // one question: either of them is enough.
  auto finished = finish_system_prompt(
      std::move(prompt),
      PromptTail{.disable_tools = in.disable_tools,
                 .visual_section = in.disable_tools ? std::string() : visual_output_instructions(db),
                 .files_section = in.disable_tools
                                      ? std::nullopt
                                      : file_placement_instructions(working_directory, sw.edit || sw.write, sw.bash),
                 .has_skills = config.skill_tool != nullptr && !turn.tools.skills.empty(),
                 .has_mcp_tool_use = config.mcp_tool_use != nullptr});
  // Without a finished prompt the configuration keeps the system prompt value it already had.
  if (finished) config = std::move(config).with_system_prompt(*finished);
}

}  // namespace

// The order of the calls carries the dependencies between the steps, since they share state
// through `turn`. Move a step only after checking which of its fields the step reads and which
// later steps read what it writes.
AssembledTurn assemble_turn(const Database& db, const AssemblyInput& in) {
  AssembledTurn turn;
  turn.config = config_from_parameters(in.model_params);
  std::string prompt = in.system_prompt.value_or("");

  // Tool set and skills, phase one; the settings are read in every turn.
  turn.tools = collect_turn_tools(db, in.assistant_db_id, in.conversation_id, in.disable_tools, in.skill_locator);
  // Stays empty when there are no settings or they name no folder; in that case no root is offered
  // to the MCP servers.
  const std::optional<std::string> working_directory =
      turn.tools.settings ? turn.tools.settings->working_directory : std::nullopt;
  // The environment block follows the caller's own prompt text, and a turn without tools goes
  // without it.
  if (!in.disable_tools) {
    prompt += build_env_block(in.route.provider_type, in.route.model_id, format_prompt_date(in.now), "linux",
                              working_directory);
  }
  turn.capabilities = turn_capabilities(in.capabilities, in.route.provider_type, in.route.model_id);
  // This step and the next work on `turn.tools`, so they must run before the skills are offered
  // and the switches are derived. A tool id removed later would still be enabled, because the
  // steps below look at the switches.
  apply_tool_use_gate(turn.tools, in.route.model_id, turn.capabilities.supports_tool_use);
  drop_disabled_builtin_tools(db, turn.tools);
  offer_skills(turn);
  // `sw` refers to `turn.switches`, as the assignment returns its left side, so helpers that take
  // `sw` and helpers that read it from the turn see the same values.
  const BuiltinSwitches& sw = turn.switches = builtin_switches(turn.tools.tool_ids);

  enable_web_tools(db, sw, turn.config);
  // Prepared once and then passed by const reference, so the shell, file, gate and MCP steps agree
  // on the folders.
  const TurnWorkingFolders folders = working_folders(in, sw, working_directory);
  enable_shell_tools(sw, folders, turn);
  // The switch alone is not enough: without a broker to carry the question to the user the tool is
  // not offered.
  if (sw.ask_user && in.ask_user_broker) {
    LD_LOG_INFO("❓ [agent_streaming] Enabling ask_user tool");
    turn.config.ask_user_prompter = std::make_shared<TurnAskUser>(in.conversation_id, in.ask_user_broker, in.cancel);
  }
  if (sw.read) enable_read_tool(db, in, folders, turn);
  enable_file_tools(sw, folders, turn.config);

  std::shared_ptr<McpHintsMap> turn_hints;
  // Without an approvals object there is no gate and the hints stay null. The gate comes before
  // the MCP step because that step fills in the hints created here.
  if (in.approvals) turn_hints = install_permission_gate(db, in, folders, turn);
  // Skipped when there is no manager or no tool id is a candidate for MCP. `turn_hints` is moved
  // from here and must not be used afterwards.
  if (in.mcp_manager && !mcp_candidate_ids(turn.tools.tool_ids).empty())
    offer_mcp_tools(db, in, folders, working_directory, std::move(turn_hints), turn);
  // Joins the gate and the server map, so it has to follow the two steps that set them.
  tell_judge_the_mcp_servers(turn);
  finish_prompt(db, in, working_directory, std::move(prompt), turn);
  return turn;
}

}  // namespace lumadrift::app::chat
