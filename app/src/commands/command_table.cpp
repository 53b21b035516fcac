#include <array>
#include <string_view>
#include <vector>

#include "app/src/commands/handlers.h"

namespace lumadrift::app {
namespace {

constexpr CommandMode S = CommandMode::Sync;
constexpr CommandMode A = CommandMode::Async;
using namespace handlers;

// The page's commands in their fixed order: name, mode, owning subsystem, declared parameters,
// handler. Parameters, in declaration order and separated by blanks:
//   @state, @app, @elicitation, @ask_user   injected by the shell (AppState, the application
//                                           handle, the two brokers)
//   key        required text                key?       optional text (missing or null = absent)
//   key:bool   key:int   key:json           key:[text] list of text    key:{text} map of text
//   key:Name   a record (its JSON object)   key:[Name] a list of records
// Keys are the camelCase argument names; records ("req") carry snake_case fields.
constexpr CommandEntry kCommands[] = {
    {"get_vision_fallback_status", A, 12, "@state", command_not_available},
    {"refresh_capabilities_cache", A, 17, "@app @state", command_not_available},
    {"get_capabilities_cache_info", A, 17, "@state", command_not_available},
    {"get_model_capabilities", A, 17, "@state providerType modelId", command_not_available},
    {"set_skill_source_enabled", A, 25, "@state source enabled:bool", command_not_available},
    {"get_skill_sources", A, 25, "@app @state", command_not_available},
    {"open_skills_directory", A, 25, "@app source", command_not_available},
    {"save_skill_content", A, 25, "@app @state id content", command_not_available},
    {"create_user_skill", A, 25, "@app @state dirName content", command_not_available},
    {"open_skill_folder", A, 25, "@app @state id", command_not_available},
    {"read_skill_content", A, 25, "@app @state id", command_not_available},
    {"scan_skills", A, 25, "@app @state", command_not_available},
    {"set_skills_enabled", A, 25, "@app @state ids:[text] enabled:bool", command_not_available},
    {"set_all_skills_enabled", A, 25, "@app @state enabled:bool", command_not_available},
    {"toggle_skill", A, 25, "@app @state id", command_not_available},
    {"delete_skill", A, 25, "@app @state id", command_not_available},
    {"update_skill", A, 25, "@app @state id req:CreateSkillRequest", command_not_available},
    {"create_skill", A, 25, "@app @state req:CreateSkillRequest", command_not_available},
    {"get_skill", A, 25, "@app @state id", command_not_available},
    {"list_skills", A, 25, "@app @state", command_not_available},
    {"probe_mcp_endpoint", A, 23, "@state serverId", command_not_available},
    {"set_mcp_bearer_token", A, 23, "@state serverId token", command_not_available},
    {"revoke_mcp_oauth", A, 23, "@state serverId", command_not_available},
    {"check_mcp_oauth_status", A, 23, "@state serverId", command_not_available},
    {"complete_mcp_oauth", A, 23, "@state serverId", command_not_available},
    {"start_mcp_oauth", A, 23, "@state serverId", command_not_available},
    {"get_conversation_mcp_servers", A, 23, "@state conversationId", command_not_available},
    {"list_mcp_server_tools", A, 23, "@state id", command_not_available},
    {"disconnect_mcp_server", A, 23, "@state id", command_not_available},
    {"test_mcp_stdio_connection", A, 23, "@state config:McpServerConfig", command_not_available},
    {"test_mcp_connection", A, 23, "@state endpoint", command_not_available},
    {"force_sync_publish", A, 27, "@app @state", command_not_available},
    {"disable_sync", A, 27, "@app @state deleteCloudData:bool", command_not_available},
    {"enable_sync", A, 27, "@app @state", command_not_available},
    {"try_join_sync", A, 27, "@app @state", command_not_available},
    {"unlock_sync", A, 27, "@app @state passphrase", command_not_available},
    {"decline_sync_onboarding", A, 27, "@app @state", command_not_available},
    {"complete_sync_onboarding", A, 27, "@app @state passphrase", command_not_available},
    {"start_sync_onboarding", A, 27, "", command_not_available},
    {"get_sync_setup_state", A, 27, "@app @state", command_not_available},
    {"sync_now", A, 27, "@app @state", command_not_available},
    {"set_all_tools_enabled", A, 23, "@state toolType enabled:bool", set_all_tools_enabled},
    {"toggle_mcp_server", A, 23, "@state id", toggle_mcp_server},
    {"delete_mcp_server", A, 23, "@state id", delete_mcp_server},
    {"update_mcp_server", A, 23, "@state id name endpoint? description? config?:McpServerConfig isEnabled?:bool", command_not_available},
    {"get_mcp_server", A, 23, "@state id", get_mcp_server},
    {"list_mcp_servers", A, 23, "@state", list_mcp_servers},
    {"create_mcp_server", A, 23, "@state name endpoint? description? config?:McpServerConfig", command_not_available},
    {"get_search_providers", A, 20, "", command_not_available},
    {"extract_search_keywords", A, 20, "userInput", command_not_available},
    {"perform_web_search", A, 20, "query maxResults?:int provider?", command_not_available},
    {"stop_generation", A, 9, "@app @state conversationId", command_not_available},
    {"regenerate_message", A, 9, "@app @state conversationId messageId provider model apiKey? baseUrl? apiStyle? systemPrompt? userPrompt? modelDbId? assistantDbId? parameterOverrides?:ParameterOverrides contextMessageCount?:int useProviderDefaults?:bool disableTools?:bool", command_not_available},
    {"send_message", A, 9, "@app @state conversationId content provider model apiKey? baseUrl? apiStyle? systemPrompt? userPrompt? modelDbId? assistantDbId? siblingOfMessageId? messageId? includeHistory?:bool searchEnabled?:bool useProviderDefaults?:bool disableTools?:bool urlsToFetch?:[text] reuseFetchResultIds?:[text] reuseAttachmentIds?:[text] images?:[ImageAttachmentInput] files?:[FileAttachmentInput] parameterOverrides?:ParameterOverrides contextMessageCount?:int", command_not_available},
    {"check_provider_api", A, 17, "providerType modelId apiKey? baseUrl? apiStyle?", command_not_available},
    {"fetch_provider_models", A, 17, "providerType apiKey baseUrl", command_not_available},
    {"fetch_anthropic_models", A, 17, "apiKey baseUrl?", command_not_available},
    {"fetch_ollama_models", A, 17, "baseUrl", command_not_available},
    {"fetch_openrouter_models", A, 17, "apiKey baseUrl?", command_not_available},
    {"fetch_openai_models", A, 17, "apiKey baseUrl?", command_not_available},
    {"is_keychain_available", S, 3, "", is_keychain_available},
    {"import_keypair", A, 3, "json", import_keypair},
    {"export_keypair", A, 3, "publicKey privateKey", export_keypair},
    {"generate_keypair", A, 3, "", generate_keypair},
    {"set_log_max_total_mb", A, 3, "@app @state maxTotalMb:int", set_log_max_total_mb},
    {"get_today_log_paths", A, 3, "@app", get_today_log_paths},
    {"open_logs_directory", A, 3, "@app", open_logs_directory},
    {"get_log_storage_info", A, 3, "@app", get_log_storage_info},
    {"set_log_level", A, 3, "@state level", set_log_level},
    {"detect_language", S, 3, "text", detect_language},
    {"get_system_locales", S, 1, "", get_system_locales},
    {"is_chrome_available", S, 1, "", is_chrome_available},
    {"is_obscura_available", S, 20, "", command_not_available},
    {"set_setting", A, 18, "@state key value", set_setting},
    {"prepare_svg_figure", S, 24, "source palette:SvgPaletteInput options:SvgPrepareOptionsInput", command_not_available},
    {"get_setting", A, 18, "@state key", get_setting},
    {"extract_office_text_from_base64", A, 19, "base64 fileName", command_not_available},
    {"extract_office_text_from_storage", A, 19, "@app storagePath", command_not_available},
    {"extract_pdf_text_from_base64", A, 19, "base64", command_not_available},
    {"extract_pdf_text_from_path", A, 19, "path", command_not_available},
    {"restore_turn_files", A, 13, "@app conversationId userMessageId", command_not_available},
    {"get_turn_file_history", A, 13, "@app conversationId userMessageId", command_not_available},
    {"list_mention_candidates", A, 19, "root", command_not_available},
    {"list_folder_for_attachment", A, 19, "path", command_not_available},
    {"get_path_file_size", A, 19, "path", command_not_available},
    {"read_file_as_base64", A, 19, "path", command_not_available},
    {"read_text_file_from_path", A, 19, "path", command_not_available},
    {"copy_image_to_clipboard", S, 19, "@app storagePath? base64Data?", command_not_available},
    {"get_attachment_url", S, 19, "@app storagePath", get_attachment_url},
    {"read_image_base64", A, 19, "@app storagePath", command_not_available},
    {"read_file_content", A, 19, "@app storagePath", command_not_available},
    {"read_fetch_content", A, 19, "@app storagePath", command_not_available},
    {"get_message_resources_batch", A, 19, "@state messageIds:[text]", get_message_resources_batch},
    {"get_message_resources", A, 19, "@state messageId", get_message_resources},
    {"get_search_decision", A, 18, "@state id", get_search_decision},
    {"get_thinking_step", A, 18, "@state id", get_thinking_step},
    {"get_message_steps", A, 18, "@state messageId", get_message_steps},
    {"get_fetch_results_by_message", A, 18, "@state messageId", get_fetch_results_by_message},
    {"get_fetch_results_by_source", A, 18, "@state sourceType sourceId", get_fetch_results_by_source},
    {"get_fetch_result", A, 18, "@state id", get_fetch_result},
    {"get_search_result_items", A, 18, "@state searchResultId", get_search_result_items},
    {"get_search_result", A, 18, "@state id", get_search_result},
    {"get_message_contexts", A, 18, "@state messageId", get_message_contexts},
    {"fetch_conversation_blobs", A, 19, "@app @state conversationId", command_not_available},
    {"get_file_attachment", A, 19, "@state id", get_file_attachment},
    {"get_message_attachments", A, 19, "@state messageId", get_message_attachments},
    {"search_chat_history", A, 18, "@state query limit?:int offset?:int", command_not_available},
    {"get_sibling_groups", A, 18, "@state conversationId", get_sibling_groups},
    {"set_active_message", A, 18, "@state conversationId messageId", set_active_message},
    {"delete_messages_from", A, 18, "@state conversationId messageId", delete_messages_from},
    {"clear_messages_by_conversation", A, 18, "@state conversationId", clear_messages_by_conversation},
    {"list_messages_by_conversation", A, 18, "@state conversationId limit?:int beforeCreatedAt? beforeId?", list_messages_by_conversation},
    {"create_message", A, 18, "@state req:CreateMessageRequest", create_message},
    {"list_auto_review_markers", A, 16, "conversationId", command_not_available},
    {"auto_review_run_anyway", A, 16, "@state conversationId decisionId", command_not_available},
    {"get_auto_review_status", A, 16, "@state modelDbId? conversationId? recheck?:bool", command_not_available},
    {"get_sandbox_status", A, 16, "", command_not_available},
    {"set_bash_environment", A, 16, "passthrough:[text]", command_not_available},
    {"get_bash_environment", A, 16, "", command_not_available},
    {"clear_permission_grants", A, 16, "", command_not_available},
    {"count_permission_grants", A, 16, "", command_not_available},
    {"get_mcp_prompt", A, 23, "@state serverId name arguments:{text}", command_not_available},
    {"list_mcp_prompts", A, 23, "@state serverIds:[text]", command_not_available},
    {"resolve_mcp_elicitation", A, 23, "@elicitation requestId action content?:json", command_not_available},
    {"resolve_ask_user", A, 16, "@ask_user requestId action answers?:[AskUserAnswer]", command_not_available},
    {"resolve_permission", A, 16, "@state request:ResolvePermissionRequest", command_not_available},
    {"delete_conversation_settings", A, 18, "@state conversationId", delete_conversation_settings},
    {"reset_conversation_tools_to_global", A, 18, "@state conversationId", reset_conversation_tools_to_global},
    {"update_conversation_settings", A, 18, "@state conversationId req:UpdateConversationSettingsRequest", update_conversation_settings},
    {"get_conversation_settings", A, 18, "@state conversationId", get_conversation_settings},
    {"remove_conversation_participant", A, 18, "@state id", remove_conversation_participant},
    {"list_conversation_ids_by_preset", A, 18, "@state presetId limit?:int", list_conversation_ids_by_preset},
    {"list_conversation_ids_by_prompt", A, 18, "@state promptId limit?:int", list_conversation_ids_by_prompt},
    {"list_conversation_ids_by_participant", A, 18, "@state participantType participantId limit?:int", list_conversation_ids_by_participant},
    {"get_conversation_participant_summary", A, 18, "@state conversationId currentUserId", get_conversation_participant_summary},
    {"list_conversation_participants", A, 18, "@state conversationId", list_conversation_participants},
    {"add_conversation_participant", A, 18, "@state req:CreateConversationParticipantRequest", add_conversation_participant},
    {"generate_conversation_title_manually", A, 12, "@state conversationId", command_not_available},
    {"fork_conversation", A, 18, "@state conversationId messageId", fork_conversation},
    {"delete_conversation", A, 18, "@app @state id", delete_conversation},
    {"update_conversation", A, 18, "@state id title", update_conversation},
    {"list_conversations", A, 18, "@state", list_conversations},
    {"get_conversation", A, 18, "@state id", get_conversation},
    {"create_conversation", A, 18, "@state req:CreateConversationRequest", create_conversation},
    {"list_users", A, 18, "@state", list_users},
    {"get_self_user", A, 18, "@state", get_self_user},
    {"get_user", A, 18, "@state id", get_user},
    {"create_user", A, 18, "@state req:CreateUserRequest", create_user},
    {"clear_translation_history", A, 18, "@state", clear_translation_history},
    {"delete_translation_history_entry", A, 18, "@state id", delete_translation_history_entry},
    {"list_translation_history", A, 18, "@state", list_translation_history},
    {"add_translation_history_entry", A, 18, "@state req:CreateTranslationHistoryRequest", add_translation_history_entry},
    {"get_prompt_history", A, 18, "@state", get_prompt_history},
    {"add_prompt_history_entry", A, 18, "@state content", add_prompt_history_entry},
    {"toggle_prompt_star", A, 18, "@state id", toggle_prompt_star},
    {"delete_prompt", A, 18, "@state id", delete_prompt},
    {"update_prompt", A, 18, "@state id req:CreatePromptRequest", update_prompt},
    {"list_prompts_by_category", A, 18, "@state category", list_prompts_by_category},
    {"list_prompts", A, 18, "@state", list_prompts},
    {"get_prompt", A, 18, "@state id", get_prompt},
    {"create_prompt", A, 18, "@state req:CreatePromptRequest", create_prompt},
    {"delete_assistant", A, 18, "@state id", delete_assistant},
    {"update_assistant", A, 18, "@state id req:CreateAssistantRequest", update_assistant},
    {"list_assistants", A, 18, "@state", list_assistants},
    {"get_assistant", A, 18, "@state id", get_assistant},
    {"create_assistant", A, 18, "@state req:CreateAssistantRequest", create_assistant},
    {"delete_model_parameter_preset", A, 17, "@state id", delete_model_parameter_preset},
    {"set_default_model_parameter_preset", A, 17, "@state id", set_default_model_parameter_preset},
    {"update_model_parameter_preset", A, 17, "@state id req:UpdateModelParameterPresetRequest", update_model_parameter_preset},
    {"create_model_parameter_preset", A, 17, "@state req:CreateModelParameterPresetRequest", create_model_parameter_preset},
    {"get_default_model_parameter_preset", A, 17, "@state", get_default_model_parameter_preset},
    {"get_model_parameter_preset", A, 17, "@state id", get_model_parameter_preset},
    {"list_model_parameter_presets", A, 17, "@state", list_model_parameter_presets},
    {"delete_model", A, 17, "@state id", delete_model},
    {"update_model", A, 17, "@state id req:CreateModelRequest", update_model},
    {"list_all_models", A, 17, "@state", list_all_models},
    {"list_models", A, 17, "@state", list_models},
    {"get_model", A, 17, "@state id", get_model},
    {"create_model", A, 17, "@state req:CreateModelRequest", create_model},
    {"delete_provider", A, 17, "@state id", delete_provider},
    {"update_provider", A, 17, "@state id req:CreateProviderRequest", update_provider},
    {"list_providers", A, 17, "@state", list_providers},
    {"get_provider", A, 17, "@state id", get_provider},
    {"create_provider", A, 17, "@state req:CreateProviderRequest", create_provider},
};
static_assert(std::size(kCommands) == 184);

constexpr CommandEntry kExtraCommands[] = {
    // The settings store of the page loads every setting at once.
    {"get_all_settings", A, 18, "@state", get_all_settings},
};

ParamSpec parse_param(std::string_view token) {
  ParamSpec spec{};
  if (token == "@state") return {"state", ParamKind::State};
  if (token == "@app") return {"app", ParamKind::App};
  if (token == "@elicitation") return {"broker", ParamKind::ElicitationBroker};
  if (token == "@ask_user") return {"broker", ParamKind::AskUserBroker};
  std::string_view type = "text";
  if (auto colon = token.find(':'); colon != std::string_view::npos) {
    type = token.substr(colon + 1);
    token = token.substr(0, colon);
  }
  if (token.ends_with('?')) {
    spec.optional = true;
    token.remove_suffix(1);
  }
  spec.key = token;
  if (type == "text") {
    spec.kind = ParamKind::Text;
  } else if (type == "bool") {
    spec.kind = ParamKind::Bool;
  } else if (type == "int") {
    spec.kind = ParamKind::Int;
  } else if (type == "json") {
    spec.kind = ParamKind::Json;
  } else if (type == "[text]") {
    spec.kind = ParamKind::TextList;
  } else if (type == "{text}") {
    spec.kind = ParamKind::TextMap;
  } else if (type.starts_with('[')) {
    spec.kind = ParamKind::RecordList;
    spec.record = type.substr(1, type.size() - 2);
  } else {
    spec.kind = ParamKind::Record;
    spec.record = type;
  }
  return spec;
}

std::vector<ParamSpec> parse_params(std::string_view text) {
  std::vector<ParamSpec> out;
  while (!text.empty()) {
    const size_t end = text.find(' ');
    const std::string_view token = text.substr(0, end);
    if (!token.empty()) out.push_back(parse_param(token));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }
std::span<const CommandEntry> extra_commands() { return kExtraCommands; }

std::span<const ParamSpec> command_params(const CommandEntry& entry) {
  constexpr size_t kTotal = std::size(kCommands) + std::size(kExtraCommands);
  static const auto* const parsed = [] {
    auto* all = new std::array<std::vector<ParamSpec>, kTotal>();
    size_t i = 0;
    for (const auto& e : kCommands) (*all)[i++] = parse_params(e.params);
    for (const auto& e : kExtraCommands) (*all)[i++] = parse_params(e.params);
    return all;
  }();
  const CommandEntry* first = &kCommands[0];
  if (&entry >= first && &entry < first + std::size(kCommands)) return (*parsed)[&entry - first];
  return (*parsed)[std::size(kCommands) + (&entry - &kExtraCommands[0])];
}

}  // namespace lumadrift::app
