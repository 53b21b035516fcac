#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/commands/handlers.h"
#include "app/src/commands/sync.h"
#include "app/src/llm/aux_models.h"
#include "app/src/models/assistant.h"
#include "app/src/models/chat_input.h"
#include "app/src/models/conversation.h"
#include "app/src/models/conversation_settings.h"
#include "app/src/models/message.h"
#include "app/src/models/prompt.h"
#include "app/src/models/provider.h"
#include "app/src/models/skill.h"
#include "app/src/models/tool.h"
#include "app/src/models/translation.h"
#include "app/src/models/user.h"

namespace lumadrift::app {
namespace {

constexpr CommandMode S = CommandMode::Sync;
constexpr CommandMode A = CommandMode::Async;
using namespace handlers;

// The parameter descriptors of the table. Keys are the camelCase argument names; records carry
// snake_case fields. A record parameter names its C++ record type, so a misspelt record does not
// compile and the contract generator finds its field table.
const ParamSpec state{"state", ParamKind::State};
const ParamSpec app_handle{"app", ParamKind::App};
const ParamSpec elicitation{"broker", ParamKind::ElicitationBroker};
const ParamSpec ask_user{"broker", ParamKind::AskUserBroker};

ParamSpec text(std::string_view key) { return {key, ParamKind::Text}; }
ParamSpec flag(std::string_view key) { return {key, ParamKind::Bool}; }
ParamSpec integer(std::string_view key) { return {key, ParamKind::Int}; }
ParamSpec any_json(std::string_view key) { return {key, ParamKind::Json}; }
ParamSpec texts(std::string_view key) { return {key, ParamKind::TextList}; }
ParamSpec text_map(std::string_view key) { return {key, ParamKind::TextMap}; }
template <models::Record R>
ParamSpec record(std::string_view key) {
  return {key, ParamKind::Record, false, record_schema(static_cast<const R*>(nullptr)).name, &schema_of<R>};
}
template <models::Record R>
ParamSpec records(std::string_view key) {
  return {key, ParamKind::RecordList, false, record_schema(static_cast<const R*>(nullptr)).name, &schema_of<R>};
}
// A record of a command that is not built yet: checked to be an object, its fields unknown so far.
ParamSpec pending_record(std::string_view name, std::string_view key) { return {key, ParamKind::Record, false, name}; }
ParamSpec pending_records(std::string_view name, std::string_view key) {
  return {key, ParamKind::RecordList, false, name};
}
// The declared answer of a command (the value its handler writes).
template <typename T>
constexpr void (*returns)(models::ValueTypeText&) = &models::ValueType<T>::describe;
// Missing or null: absent.
ParamSpec optional(ParamSpec spec) {
  spec.optional = true;
  return spec;
}

// The page's commands in their fixed order: name, mode, parameters in declaration order (the
// objects the shell injects first), handler.
const std::vector<CommandEntry>& commands() {
  static const auto* const table = new std::vector<CommandEntry>{
      {"get_vision_fallback_status", A, {state}, get_vision_fallback_status, returns<chat::VisionFallbackStatus>},
      {"refresh_capabilities_cache", A, {app_handle, state}, refresh_capabilities_cache},
      {"get_capabilities_cache_info", A, {state}, get_capabilities_cache_info},
      {"get_model_capabilities", A, {state, text("providerType"), text("modelId")}, get_model_capabilities},
      {"set_skill_source_enabled", A, {state, text("source"), flag("enabled")}, set_skill_source_enabled},
      {"get_skill_sources", A, {app_handle, state}, get_skill_sources, returns<std::vector<models::SkillSourceInfo>>},
      {"open_skills_directory", A, {app_handle, text("source")}, open_skills_directory},
      {"save_skill_content",
       A,
       {app_handle, state, text("id"), text("content")},
       save_skill_content,
       returns<models::Skill>},
      {"create_user_skill",
       A,
       {app_handle, state, text("dirName"), text("content")},
       create_user_skill,
       returns<models::Skill>},
      {"open_skill_folder", A, {app_handle, state, text("id")}, open_skill_folder},
      {"read_skill_content", A, {app_handle, state, text("id")}, read_skill_content, returns<std::string>},
      {"scan_skills", A, {app_handle, state}, scan_skills, returns<std::vector<models::Skill>>},
      {"set_skills_enabled",
       A,
       {app_handle, state, texts("ids"), flag("enabled")},
       set_skills_enabled,
       returns<std::vector<models::Skill>>},
      {"set_all_skills_enabled",
       A,
       {app_handle, state, flag("enabled")},
       set_all_skills_enabled,
       returns<std::vector<models::Skill>>},
      {"toggle_skill", A, {app_handle, state, text("id")}, toggle_skill, returns<models::Skill>},
      {"delete_skill", A, {app_handle, state, text("id")}, delete_skill},
      {"update_skill",
       A,
       {app_handle, state, text("id"), record<models::CreateSkillRequest>("req")},
       update_skill,
       returns<models::Skill>},
      {"create_skill",
       A,
       {app_handle, state, record<models::CreateSkillRequest>("req")},
       create_skill,
       returns<models::Skill>},
      {"get_skill", A, {app_handle, state, text("id")}, get_skill, returns<std::optional<models::Skill>>},
      {"list_skills", A, {app_handle, state}, list_skills, returns<std::vector<models::Skill>>},
      {"probe_mcp_endpoint", A, {state, text("serverId")}, probe_mcp_endpoint},
      {"set_mcp_bearer_token", A, {state, text("serverId"), text("token")}, set_mcp_bearer_token},
      {"revoke_mcp_oauth", A, {state, text("serverId")}, revoke_mcp_oauth},
      {"check_mcp_oauth_status", A, {state, text("serverId")}, check_mcp_oauth_status},
      {"complete_mcp_oauth", A, {state, text("serverId")}, complete_mcp_oauth, returns<models::Tool>},
      {"start_mcp_oauth", A, {state, text("serverId")}, start_mcp_oauth},
      {"get_conversation_mcp_servers",
       A,
       {state, text("conversationId")},
       get_conversation_mcp_servers,
       returns<std::vector<models::Tool>>},
      {"list_mcp_server_tools", A, {state, text("id")}, list_mcp_server_tools},
      {"disconnect_mcp_server", A, {state, text("id")}, disconnect_mcp_server},
      {"test_mcp_stdio_connection", A, {state, record<models::McpServerConfig>("config")}, test_mcp_stdio_connection},
      {"test_mcp_connection", A, {state, text("endpoint")}, test_mcp_connection},
      {"force_sync_publish", A, {app_handle, state}, force_sync_publish, returns<sync_commands::SyncNowResult>},
      {"disable_sync", A, {app_handle, state, flag("deleteCloudData")}, disable_sync, returns<std::string>},
      {"enable_sync", A, {app_handle, state}, enable_sync, returns<sync_commands::SyncSetupState>},
      {"try_join_sync", A, {app_handle, state}, try_join_sync, returns<sync_commands::SyncSetupState>},
      {"unlock_sync", A, {app_handle, state, text("passphrase")}, unlock_sync, returns<sync_commands::SyncSetupState>},
      {"decline_sync_onboarding",
       A,
       {app_handle, state},
       decline_sync_onboarding,
       returns<sync_commands::SyncSetupState>},
      {"complete_sync_onboarding",
       A,
       {app_handle, state, text("passphrase")},
       complete_sync_onboarding,
       returns<sync_commands::SyncSetupState>},
      {"start_sync_onboarding", A, {}, start_sync_onboarding, returns<sync_commands::SyncPassphrase>},
      {"get_sync_setup_state", A, {app_handle, state}, get_sync_setup_state, returns<sync_commands::SyncSetupState>},
      {"sync_now", A, {app_handle, state}, sync_now, returns<sync_commands::SyncNowResult>},
      {"set_all_tools_enabled",
       A,
       {state, text("toolType"), flag("enabled")},
       set_all_tools_enabled,
       returns<std::vector<models::Tool>>},
      {"toggle_mcp_server", A, {state, text("id")}, toggle_mcp_server, returns<models::Tool>},
      {"delete_mcp_server", A, {state, text("id")}, delete_mcp_server},
      {"update_mcp_server",
       A,
       {state, text("id"), text("name"), optional(text("endpoint")), optional(text("description")),
        optional(record<models::McpServerConfig>("config")), optional(flag("isEnabled"))},
       update_mcp_server,
       returns<models::Tool>},
      {"get_mcp_server", A, {state, text("id")}, get_mcp_server, returns<models::Tool>},
      {"list_mcp_servers", A, {state}, list_mcp_servers, returns<std::vector<models::Tool>>},
      {"create_mcp_server",
       A,
       {state, text("name"), optional(text("endpoint")), optional(text("description")),
        optional(record<models::McpServerConfig>("config"))},
       create_mcp_server,
       returns<models::Tool>},
      {"get_search_providers", A, {}, get_search_providers},
      {"extract_search_keywords", A, {text("userInput")}, extract_search_keywords},
      {"perform_web_search",
       A,
       {text("query"), optional(integer("maxResults")), optional(text("provider"))},
       perform_web_search},
      {"stop_generation", A, {app_handle, state, text("conversationId")}, stop_generation, returns<bool>},
      {"regenerate_message",
       A,
       {app_handle, state, text("conversationId"), text("messageId"), text("provider"), text("model"),
        optional(text("apiKey")), optional(text("baseUrl")), optional(text("apiStyle")), optional(text("systemPrompt")),
        optional(text("userPrompt")), optional(text("modelDbId")), optional(text("assistantDbId")),
        optional(record<models::ParameterOverrides>("parameterOverrides")), optional(integer("contextMessageCount")),
        optional(flag("useProviderDefaults")), optional(flag("disableTools"))},
       regenerate_message},
      {"send_message",
       A,
       {app_handle,
        state,
        text("conversationId"),
        text("content"),
        text("provider"),
        text("model"),
        optional(text("apiKey")),
        optional(text("baseUrl")),
        optional(text("apiStyle")),
        optional(text("systemPrompt")),
        optional(text("userPrompt")),
        optional(text("modelDbId")),
        optional(text("assistantDbId")),
        optional(text("siblingOfMessageId")),
        optional(text("messageId")),
        optional(flag("includeHistory")),
        optional(flag("searchEnabled")),
        optional(flag("useProviderDefaults")),
        optional(flag("disableTools")),
        optional(texts("urlsToFetch")),
        optional(texts("reuseFetchResultIds")),
        optional(texts("reuseAttachmentIds")),
        optional(records<models::ImageAttachmentInput>("images")),
        optional(records<models::FileAttachmentInput>("files")),
        optional(record<models::ParameterOverrides>("parameterOverrides")),
        optional(integer("contextMessageCount"))},
       send_message,
       returns<models::Message>},
      {"check_provider_api",
       A,
       {text("providerType"), text("modelId"), optional(text("apiKey")), optional(text("baseUrl")),
        optional(text("apiStyle"))},
       check_provider_api},
      {"fetch_provider_models", A, {text("providerType"), text("apiKey"), text("baseUrl")}, fetch_provider_models},
      {"fetch_anthropic_models", A, {text("apiKey"), optional(text("baseUrl"))}, fetch_anthropic_models},
      {"fetch_ollama_models", A, {text("baseUrl")}, fetch_ollama_models},
      {"fetch_openrouter_models", A, {text("apiKey"), optional(text("baseUrl"))}, fetch_openrouter_models},
      {"fetch_openai_models", A, {text("apiKey"), optional(text("baseUrl"))}, fetch_openai_models},
      {"is_keychain_available", S, {}, is_keychain_available, returns<bool>},
      {"import_keypair", A, {text("json")}, import_keypair},
      {"export_keypair", A, {text("publicKey"), text("privateKey")}, export_keypair},
      {"generate_keypair", A, {}, generate_keypair},
      {"set_log_max_total_mb", A, {app_handle, state, integer("maxTotalMb")}, set_log_max_total_mb},
      {"get_today_log_paths", A, {app_handle}, get_today_log_paths},
      {"open_logs_directory", A, {app_handle}, open_logs_directory},
      {"get_log_storage_info", A, {app_handle}, get_log_storage_info},
      {"set_log_level", A, {state, text("level")}, set_log_level},
      {"detect_language", S, {text("text")}, detect_language},
      {"get_system_locales", S, {}, get_system_locales},
      {"is_chrome_available", S, {}, is_chrome_available},
      {"is_obscura_available", S, {}, is_obscura_available},
      {"set_setting", A, {state, text("key"), text("value")}, set_setting},
      {"prepare_svg_figure",
       S,
       {text("source"), pending_record("SvgPaletteInput", "palette"),
        pending_record("SvgPrepareOptionsInput", "options")},
       prepare_svg_figure},
      {"get_setting", A, {state, text("key")}, get_setting, returns<std::optional<std::string>>},
      {"extract_office_text_from_base64", A, {text("base64"), text("fileName")}, extract_office_text_from_base64},
      {"extract_office_text_from_storage", A, {app_handle, text("storagePath")}, extract_office_text_from_storage},
      {"extract_pdf_text_from_base64", A, {text("base64")}, extract_pdf_text_from_base64},
      {"extract_pdf_text_from_path", A, {text("path")}, extract_pdf_text_from_path},
      {"restore_turn_files", A, {app_handle, text("conversationId"), text("userMessageId")}, restore_turn_files},
      {"get_turn_file_history", A, {app_handle, text("conversationId"), text("userMessageId")}, get_turn_file_history},
      {"list_mention_candidates", A, {text("root")}, list_mention_candidates},
      {"list_folder_for_attachment", A, {text("path")}, list_folder_for_attachment},
      {"get_path_file_size", A, {text("path")}, get_path_file_size},
      {"read_file_as_base64", A, {text("path")}, read_file_as_base64},
      {"read_text_file_from_path", A, {text("path")}, read_text_file_from_path},
      {"copy_image_to_clipboard",
       S,
       {app_handle, optional(text("storagePath")), optional(text("base64Data"))},
       copy_image_to_clipboard},
      {"get_attachment_url", S, {app_handle, text("storagePath")}, get_attachment_url},
      {"read_image_base64", A, {app_handle, text("storagePath")}, read_image_base64},
      {"read_file_content", A, {app_handle, text("storagePath")}, read_file_content},
      {"read_fetch_content", A, {app_handle, text("storagePath")}, read_fetch_content},
      {"get_message_resources_batch", A, {state, texts("messageIds")}, get_message_resources_batch},
      {"get_message_resources", A, {state, text("messageId")}, get_message_resources},
      {"get_search_decision", A, {state, text("id")}, get_search_decision},
      {"get_thinking_step", A, {state, text("id")}, get_thinking_step},
      {"get_message_steps", A, {state, text("messageId")}, get_message_steps},
      {"get_fetch_results_by_message", A, {state, text("messageId")}, get_fetch_results_by_message},
      {"get_fetch_results_by_source", A, {state, text("sourceType"), text("sourceId")}, get_fetch_results_by_source},
      {"get_fetch_result", A, {state, text("id")}, get_fetch_result},
      {"get_search_result_items", A, {state, text("searchResultId")}, get_search_result_items},
      {"get_search_result", A, {state, text("id")}, get_search_result},
      {"get_message_contexts", A, {state, text("messageId")}, get_message_contexts},
      {"fetch_conversation_blobs", A, {app_handle, state, text("conversationId")}, fetch_conversation_blobs},
      {"get_file_attachment", A, {state, text("id")}, get_file_attachment},
      {"get_message_attachments", A, {state, text("messageId")}, get_message_attachments},
      {"search_chat_history",
       A,
       {state, text("query"), optional(integer("limit")), optional(integer("offset"))},
       search_chat_history},
      {"get_sibling_groups", A, {state, text("conversationId")}, get_sibling_groups},
      {"set_active_message", A, {state, text("conversationId"), text("messageId")}, set_active_message},
      {"delete_messages_from", A, {state, text("conversationId"), text("messageId")}, delete_messages_from},
      {"clear_messages_by_conversation", A, {state, text("conversationId")}, clear_messages_by_conversation},
      {"list_messages_by_conversation",
       A,
       {state, text("conversationId"), optional(integer("limit")), optional(text("beforeCreatedAt")),
        optional(text("beforeId"))},
       list_messages_by_conversation},
      {"list_stopped_replies", A, {state, text("conversationId")}, list_stopped_replies},
      {"create_message", A, {state, record<models::CreateMessageRequest>("req")}, create_message},
      {"list_auto_review_markers", A, {text("conversationId")}, list_auto_review_markers},
      {"auto_review_run_anyway", A, {state, text("conversationId"), text("decisionId")}, auto_review_run_anyway},
      {"get_auto_review_status",
       A,
       {state, optional(text("modelDbId")), optional(text("conversationId")), optional(flag("recheck"))},
       get_auto_review_status},
      {"get_sandbox_status", A, {}, get_sandbox_status},
      {"set_bash_environment", A, {texts("passthrough")}, set_bash_environment},
      {"get_bash_environment", A, {}, get_bash_environment},
      {"clear_permission_grants", A, {}, clear_permission_grants},
      {"count_permission_grants", A, {}, count_permission_grants},
      {"get_mcp_prompt", A, {state, text("serverId"), text("name"), text_map("arguments")}, get_mcp_prompt},
      {"list_mcp_prompts", A, {state, texts("serverIds")}, list_mcp_prompts},
      {"resolve_mcp_elicitation",
       A,
       {elicitation, text("requestId"), text("action"), optional(any_json("content"))},
       resolve_mcp_elicitation},
      {"resolve_ask_user",
       A,
       {ask_user, text("requestId"), text("action"), optional(pending_records("AskUserAnswer", "answers"))},
       resolve_ask_user},
      {"resolve_permission", A, {state, pending_record("ResolvePermissionRequest", "request")}, resolve_permission},
      {"delete_conversation_settings", A, {state, text("conversationId")}, delete_conversation_settings},
      {"reset_conversation_tools_to_global", A, {state, text("conversationId")}, reset_conversation_tools_to_global},
      {"update_conversation_settings",
       A,
       {state, text("conversationId"), record<models::UpdateConversationSettingsRequest>("req")},
       update_conversation_settings},
      {"get_conversation_settings", A, {state, text("conversationId")}, get_conversation_settings},
      {"remove_conversation_participant", A, {state, text("id")}, remove_conversation_participant},
      {"list_conversation_ids_by_preset",
       A,
       {state, text("presetId"), optional(integer("limit"))},
       list_conversation_ids_by_preset},
      {"list_conversation_ids_by_prompt",
       A,
       {state, text("promptId"), optional(integer("limit"))},
       list_conversation_ids_by_prompt},
      {"list_conversation_ids_by_participant",
       A,
       {state, text("participantType"), text("participantId"), optional(integer("limit"))},
       list_conversation_ids_by_participant},
      {"get_conversation_participant_summary",
       A,
       {state, text("conversationId"), text("currentUserId")},
       get_conversation_participant_summary},
      {"list_conversation_participants",
       A,
       {state, text("conversationId")},
       list_conversation_participants,
       returns<std::vector<models::ConversationParticipant>>},
      {"add_conversation_participant",
       A,
       {state, record<models::CreateConversationParticipantRequest>("req")},
       add_conversation_participant},
      {"generate_conversation_title_manually",
       A,
       {state, text("conversationId")},
       generate_conversation_title_manually,
       returns<std::string>},
      {"fork_conversation", A, {state, text("conversationId"), text("messageId")}, fork_conversation},
      {"delete_conversation", A, {app_handle, state, text("id")}, delete_conversation},
      {"update_conversation", A, {state, text("id"), text("title")}, update_conversation},
      {"list_conversations", A, {state}, list_conversations, returns<std::vector<models::Conversation>>},
      {"get_conversation", A, {state, text("id")}, get_conversation, returns<std::optional<models::Conversation>>},
      {"create_conversation", A, {state, record<models::CreateConversationRequest>("req")}, create_conversation},
      {"list_users", A, {state}, list_users},
      {"get_self_user", A, {state}, get_self_user, returns<std::optional<models::User>>},
      {"get_user", A, {state, text("id")}, get_user},
      {"create_user", A, {state, record<models::CreateUserRequest>("req")}, create_user},
      {"clear_translation_history", A, {state}, clear_translation_history},
      {"delete_translation_history_entry", A, {state, text("id")}, delete_translation_history_entry},
      {"list_translation_history", A, {state}, list_translation_history},
      {"add_translation_history_entry",
       A,
       {state, record<models::CreateTranslationHistoryRequest>("req")},
       add_translation_history_entry},
      {"get_prompt_history", A, {state}, get_prompt_history},
      {"add_prompt_history_entry", A, {state, text("content")}, add_prompt_history_entry},
      {"toggle_prompt_star", A, {state, text("id")}, toggle_prompt_star},
      {"delete_prompt", A, {state, text("id")}, delete_prompt},
      {"update_prompt", A, {state, text("id"), record<models::CreatePromptRequest>("req")}, update_prompt},
      {"list_prompts_by_category", A, {state, text("category")}, list_prompts_by_category},
      {"list_prompts", A, {state}, list_prompts, returns<std::vector<models::Prompt>>},
      {"get_prompt", A, {state, text("id")}, get_prompt},
      {"create_prompt", A, {state, record<models::CreatePromptRequest>("req")}, create_prompt},
      {"delete_assistant", A, {state, text("id")}, delete_assistant},
      {"update_assistant", A, {state, text("id"), record<models::CreateAssistantRequest>("req")}, update_assistant},
      {"list_assistants", A, {state}, list_assistants, returns<std::vector<models::Assistant>>},
      {"get_assistant", A, {state, text("id")}, get_assistant},
      {"create_assistant", A, {state, record<models::CreateAssistantRequest>("req")}, create_assistant},
      {"delete_model_parameter_preset", A, {state, text("id")}, delete_model_parameter_preset},
      {"set_default_model_parameter_preset", A, {state, text("id")}, set_default_model_parameter_preset},
      {"update_model_parameter_preset",
       A,
       {state, text("id"), record<models::UpdateModelParameterPresetRequest>("req")},
       update_model_parameter_preset},
      {"create_model_parameter_preset",
       A,
       {state, record<models::CreateModelParameterPresetRequest>("req")},
       create_model_parameter_preset},
      {"get_default_model_parameter_preset", A, {state}, get_default_model_parameter_preset},
      {"get_model_parameter_preset", A, {state, text("id")}, get_model_parameter_preset},
      {"list_model_parameter_presets",
       A,
       {state},
       list_model_parameter_presets,
       returns<std::vector<models::ModelParameterPreset>>},
      {"delete_model", A, {state, text("id")}, delete_model},
      {"update_model", A, {state, text("id"), record<models::CreateModelRequest>("req")}, update_model},
      {"list_all_models", A, {state}, list_all_models, returns<std::vector<models::Model>>},
      {"list_models", A, {state}, list_models},
      {"get_model", A, {state, text("id")}, get_model},
      {"create_model", A, {state, record<models::CreateModelRequest>("req")}, create_model},
      {"delete_provider", A, {state, text("id")}, delete_provider},
      {"update_provider", A, {state, text("id"), record<models::CreateProviderRequest>("req")}, update_provider},
      {"list_providers", A, {state}, list_providers, returns<std::vector<models::Provider>>},
      {"get_provider", A, {state, text("id")}, get_provider},
      {"create_provider", A, {state, record<models::CreateProviderRequest>("req")}, create_provider},
  };
  return *table;
}

const std::vector<CommandEntry>& extra() {
  static const auto* const table = new std::vector<CommandEntry>{
      // The settings store of the page loads every setting at once.
      {"get_all_settings", A, {state}, get_all_settings},
  };
  return *table;
}

}  // namespace

std::span<const CommandEntry> command_table() { return commands(); }
std::span<const CommandEntry> extra_commands() { return extra(); }
std::span<const ParamSpec> command_params(const CommandEntry& entry) { return entry.params; }

}  // namespace lumadrift::app
