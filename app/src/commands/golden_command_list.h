/*
 * Pins the interface between the page and the command table as one constant text, so that a
 * changed name, mode, key, kind, injected value or parameter order shows up as a differing line.
 * The names reappear as functions in handlers.h, and the handler bodies fetch their arguments by
 * the same keys: set_log_max_total_mb asks for "maxTotalMb", which is the key its line declares.
 * Renaming a key therefore means changing the line, the table's declaration and the handler's
 * argument lookup together. The text is plain data with no logic of its own.
 */
#pragma once
// The page's commands as the command table must declare them, one line each: name, mode, then every
// parameter in declaration order (@ = injected by the shell; key:kind, records with their name,
// ? = optional). The page calls exactly these names and keys (commands_test.cpp).

namespace lumadrift::app {

// To read a line, take "search_chat_history async @state query:text limit:int? offset:int?": it
// runs in async mode, gets the state from the shell, must receive query, and may be called without
// limit or offset. A list of records such as "answers:record[]<AskUserAnswer>?" puts the brackets
// before the record's name and the question mark last. The text starts right after the opening
// parenthesis, with no blank first line, and ends with a newline after create_provider. Inside the
// raw string a comment or an indent would become part of the data, so notes have to stay above it.
inline constexpr const char* kGoldenCommandList = R"(get_vision_fallback_status async @state
refresh_capabilities_cache async @app @state
get_capabilities_cache_info async @state
get_model_capabilities async @state providerType:text modelId:text
set_skill_source_enabled async @state source:text enabled:bool
get_skill_sources async @app @state
open_skills_directory async @app source:text
save_skill_content async @app @state id:text content:text
create_user_skill async @app @state dirName:text content:text
open_skill_folder async @app @state id:text
read_skill_content async @app @state id:text
scan_skills async @app @state
set_skills_enabled async @app @state ids:text[] enabled:bool
set_all_skills_enabled async @app @state enabled:bool
toggle_skill async @app @state id:text
delete_skill async @app @state id:text
update_skill async @app @state id:text req:record<CreateSkillRequest>
create_skill async @app @state req:record<CreateSkillRequest>
get_skill async @app @state id:text
list_skills async @app @state
probe_mcp_endpoint async @state serverId:text
set_mcp_bearer_token async @state serverId:text token:text
revoke_mcp_oauth async @state serverId:text
check_mcp_oauth_status async @state serverId:text
complete_mcp_oauth async @state serverId:text
start_mcp_oauth async @state serverId:text
get_conversation_mcp_servers async @state conversationId:text
list_mcp_server_tools async @state id:text
disconnect_mcp_server async @state id:text
test_mcp_stdio_connection async @state config:record<McpServerConfig>
test_mcp_connection async @state endpoint:text
force_sync_publish async @app @state
disable_sync async @app @state deleteCloudData:bool
enable_sync async @app @state
try_join_sync async @app @state
unlock_sync async @app @state passphrase:text
decline_sync_onboarding async @app @state
complete_sync_onboarding async @app @state passphrase:text
start_sync_onboarding async
get_sync_setup_state async @app @state
sync_now async @app @state
set_all_tools_enabled async @state toolType:text enabled:bool
toggle_mcp_server async @state id:text
delete_mcp_server async @state id:text
update_mcp_server async @state id:text name:text endpoint:text? description:text? config:record<McpServerConfig>? isEnabled:bool?
get_mcp_server async @state id:text
list_mcp_servers async @state
create_mcp_server async @state name:text endpoint:text? description:text? config:record<McpServerConfig>?
get_search_providers async
extract_search_keywords async userInput:text
perform_web_search async query:text maxResults:int? provider:text?
stop_generation async @app @state conversationId:text
regenerate_message async @app @state conversationId:text messageId:text provider:text model:text apiKey:text? baseUrl:text? apiStyle:text? systemPrompt:text? userPrompt:text? modelDbId:text? assistantDbId:text? parameterOverrides:record<ParameterOverrides>? contextMessageCount:int? useProviderDefaults:bool? disableTools:bool?
send_message async @app @state conversationId:text content:text provider:text model:text apiKey:text? baseUrl:text? apiStyle:text? systemPrompt:text? userPrompt:text? modelDbId:text? assistantDbId:text? siblingOfMessageId:text? messageId:text? includeHistory:bool? searchEnabled:bool? useProviderDefaults:bool? disableTools:bool? urlsToFetch:text[]? reuseFetchResultIds:text[]? reuseAttachmentIds:text[]? images:record[]<ImageAttachmentInput>? files:record[]<FileAttachmentInput>? parameterOverrides:record<ParameterOverrides>? contextMessageCount:int?
check_provider_api async providerType:text modelId:text apiKey:text? baseUrl:text? apiStyle:text?
fetch_provider_models async providerType:text apiKey:text baseUrl:text
fetch_anthropic_models async apiKey:text baseUrl:text?
fetch_ollama_models async baseUrl:text
fetch_openrouter_models async apiKey:text baseUrl:text?
fetch_openai_models async apiKey:text baseUrl:text?
is_keychain_available sync
import_keypair async json:text
export_keypair async publicKey:text privateKey:text
generate_keypair async
set_log_max_total_mb async @app @state maxTotalMb:int
get_today_log_paths async @app
open_logs_directory async @app
get_log_storage_info async @app
set_log_level async @state level:text
detect_language sync text:text
get_system_locales sync
is_chrome_available sync
is_obscura_available sync
set_setting async @state key:text value:text
prepare_svg_figure sync source:text palette:record<SvgPaletteInput> options:record<SvgPrepareOptionsInput>
get_setting async @state key:text
extract_office_text_from_base64 async base64:text fileName:text
extract_office_text_from_storage async @app storagePath:text
extract_pdf_text_from_base64 async base64:text
extract_pdf_text_from_path async path:text
restore_turn_files async @app conversationId:text userMessageId:text
get_turn_file_history async @app conversationId:text userMessageId:text
list_mention_candidates async root:text
list_folder_for_attachment async path:text
get_path_file_size async path:text
read_file_as_base64 async path:text
read_text_file_from_path async path:text
copy_image_to_clipboard sync @app storagePath:text? base64Data:text?
get_attachment_url sync @app storagePath:text
read_image_base64 async @app storagePath:text
read_file_content async @app storagePath:text
read_fetch_content async @app storagePath:text
get_message_resources_batch async @state messageIds:text[]
get_message_resources async @state messageId:text
get_search_decision async @state id:text
get_thinking_step async @state id:text
get_message_steps async @state messageId:text
get_fetch_results_by_message async @state messageId:text
get_fetch_results_by_source async @state sourceType:text sourceId:text
get_fetch_result async @state id:text
get_search_result_items async @state searchResultId:text
get_search_result async @state id:text
get_message_contexts async @state messageId:text
fetch_conversation_blobs async @app @state conversationId:text
get_file_attachment async @state id:text
get_message_attachments async @state messageId:text
search_chat_history async @state query:text limit:int? offset:int?
get_sibling_groups async @state conversationId:text
set_active_message async @state conversationId:text messageId:text
delete_messages_from async @state conversationId:text messageId:text
clear_messages_by_conversation async @state conversationId:text
list_messages_by_conversation async @state conversationId:text limit:int? beforeCreatedAt:text? beforeId:text?
list_stopped_replies async @state conversationId:text
create_message async @state req:record<CreateMessageRequest>
list_auto_review_markers async conversationId:text
auto_review_run_anyway async @state conversationId:text decisionId:text
get_auto_review_status async @state modelDbId:text? conversationId:text? recheck:bool?
get_sandbox_status async
set_bash_environment async passthrough:text[]
get_bash_environment async
clear_permission_grants async
count_permission_grants async
get_mcp_prompt async @state serverId:text name:text arguments:text{}
list_mcp_prompts async @state serverIds:text[]
resolve_mcp_elicitation async @elicitation requestId:text action:text content:json?
resolve_ask_user async @ask_user requestId:text action:text answers:record[]<AskUserAnswer>?
resolve_permission async @state request:record<ResolvePermissionRequest>
delete_conversation_settings async @state conversationId:text
reset_conversation_tools_to_global async @state conversationId:text
update_conversation_settings async @state conversationId:text req:record<UpdateConversationSettingsRequest>
get_conversation_settings async @state conversationId:text
remove_conversation_participant async @state id:text
list_conversation_ids_by_preset async @state presetId:text limit:int?
list_conversation_ids_by_prompt async @state promptId:text limit:int?
list_conversation_ids_by_participant async @state participantType:text participantId:text limit:int?
get_conversation_participant_summary async @state conversationId:text currentUserId:text
list_conversation_participants async @state conversationId:text
add_conversation_participant async @state req:record<CreateConversationParticipantRequest>
generate_conversation_title_manually async @state conversationId:text
fork_conversation async @state conversationId:text messageId:text
delete_conversation async @app @state id:text
update_conversation async @state id:text title:text
list_conversations async @state
get_conversation async @state id:text
create_conversation async @state req:record<CreateConversationRequest>
list_users async @state
get_self_user async @state
get_user async @state id:text
create_user async @state req:record<CreateUserRequest>
clear_translation_history async @state
delete_translation_history_entry async @state id:text
list_translation_history async @state
add_translation_history_entry async @state req:record<CreateTranslationHistoryRequest>
get_prompt_history async @state
add_prompt_history_entry async @state content:text
toggle_prompt_star async @state id:text
delete_prompt async @state id:text
update_prompt async @state id:text req:record<CreatePromptRequest>
list_prompts_by_category async @state category:text
list_prompts async @state
get_prompt async @state id:text
create_prompt async @state req:record<CreatePromptRequest>
delete_assistant async @state id:text
update_assistant async @state id:text req:record<CreateAssistantRequest>
list_assistants async @state
get_assistant async @state id:text
create_assistant async @state req:record<CreateAssistantRequest>
delete_model_parameter_preset async @state id:text
set_default_model_parameter_preset async @state id:text
update_model_parameter_preset async @state id:text req:record<UpdateModelParameterPresetRequest>
create_model_parameter_preset async @state req:record<CreateModelParameterPresetRequest>
get_default_model_parameter_preset async @state
get_model_parameter_preset async @state id:text
list_model_parameter_presets async @state
delete_model async @state id:text
update_model async @state id:text req:record<CreateModelRequest>
list_all_models async @state
list_models async @state
get_model async @state id:text
create_model async @state req:record<CreateModelRequest>
delete_provider async @state id:text
update_provider async @state id:text req:record<CreateProviderRequest>
list_providers async @state
get_provider async @state id:text
create_provider async @state req:record<CreateProviderRequest>
)";

}  // namespace lumadrift::app
