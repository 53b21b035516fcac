/*
 * Declares the handlers with one shared signature, a CommandCall in and a JSON value out, so a
 * single table can route to them whatever their arguments are. A handler takes what it needs from
 * the call: typed arguments by key, the state, or the application with its folders, as
 * local_services.cpp shows. The argument keys and the injected values are the ones declared in
 * kGoldenCommandList, and a handler with nothing to report returns JSON null. Because the
 * signature is the same everywhere, a wrong key or argument type is not visible in these
 * declarations.
 */
#pragma once
// The handlers the command table routes to. Each reads its typed arguments through CommandCall and
// returns the command's JSON result; failures are thrown. Commands whose feature is not built yet
// route to `command_not_available` until their handler exists.

#include <nlohmann/json.hpp>

#include "app/src/commands/dispatcher.h"

namespace lumadrift::app::handlers {

using nlohmann::json;

// "{name} is not available yet".
json command_not_available(CommandCall& call);

// Tool approvals, ask_user answers, sandbox status, shell environment, remembered grants.
json resolve_permission(CommandCall& call);
// Declared with @ask_user instead of @state. The requestId and action must be sent, while answers
// may be absent, so a reply can consist of an action alone.
json resolve_ask_user(CommandCall& call);
// Declared with @elicitation instead of @state. Its content is optional and of kind json, not a
// named record, so the declaration does not fix its shape.
json resolve_mcp_elicitation(CommandCall& call);
json get_sandbox_status(CommandCall& call);
json get_bash_environment(CommandCall& call);
// The passthrough list is not optional: the key has to be sent even when the list is empty.
json set_bash_environment(CommandCall& call);
json count_permission_grants(CommandCall& call);
json clear_permission_grants(CommandCall& call);

// Stored and local files, document text, the composer's folders, the clipboard
// (resources_commands.cpp).
json extract_office_text_from_base64(CommandCall& call);
json extract_office_text_from_storage(CommandCall& call);
json extract_pdf_text_from_base64(CommandCall& call);
json extract_pdf_text_from_path(CommandCall& call);
json fit_composer_image(CommandCall& call);
// Takes a storagePath and gets @app, whereas read_file_as_base64, read_text_file_from_path and
// get_path_file_size take a plain path with nothing injected. The two kinds of path are not
// interchangeable.
json read_image_base64(CommandCall& call);
json read_file_content(CommandCall& call);
json read_fetch_content(CommandCall& call);
json read_file_as_base64(CommandCall& call);
json read_text_file_from_path(CommandCall& call);
json get_path_file_size(CommandCall& call);
json list_mention_candidates(CommandCall& call);
json list_folder_for_attachment(CommandCall& call);
// Runs in sync mode. Both storagePath and base64Data are optional, so the declaration admits
// either one, both or neither, and the handler has to tell these cases apart.
json copy_image_to_clipboard(CommandCall& call);
json fetch_conversation_blobs(CommandCall& call);

// Turn file history (file_history.cpp).
json get_turn_file_history(CommandCall& call);
// Takes the same conversationId and userMessageId pair as get_turn_file_history, so a turn is
// named the same way for reading and for restoring.
json restore_turn_files(CommandCall& call);

// Automatic review (auto_review.cpp).
json list_auto_review_markers(CommandCall& call);
json auto_review_run_anyway(CommandCall& call);
// Its modelDbId, conversationId and recheck are all optional, so a call without arguments is
// valid.
json get_auto_review_status(CommandCall& call);
json note_composer_text(CommandCall& call);

// Start-up and wiring (system.cpp).
json get_system_locales(CommandCall& call);
json is_chrome_available(CommandCall& call);

// Web search and the external page fetcher (web_access.cpp).
json get_search_providers(CommandCall& call);
json extract_search_keywords(CommandCall& call);
json perform_web_search(CommandCall& call);
json is_obscura_available(CommandCall& call);

// The model capability catalogue (capabilities.cpp).
json refresh_capabilities_cache(CommandCall& call);
json get_capabilities_cache_info(CommandCall& call);
json get_model_capabilities(CommandCall& call);

// Remote model listing and the provider connection check (model_fetch.cpp).
json check_provider_api(CommandCall& call);
json fetch_provider_models(CommandCall& call);
// The endpoint rules differ per command: the Anthropic, OpenRouter and OpenAI listings need a key
// but may omit baseUrl, the Ollama one needs baseUrl and takes no key, and fetch_provider_models
// needs both.
json fetch_anthropic_models(CommandCall& call);
json fetch_ollama_models(CommandCall& call);
json fetch_openrouter_models(CommandCall& call);
json fetch_openai_models(CommandCall& call);

// Skills: rows, sources, folders and SKILL.md text (skills.cpp).
json list_skills(CommandCall& call);
json get_skill(CommandCall& call);
json create_skill(CommandCall& call);
// Takes the id plus the same CreateSkillRequest record that create_skill takes, so a field added
// to that record reaches both commands.
json update_skill(CommandCall& call);
json delete_skill(CommandCall& call);
json toggle_skill(CommandCall& call);
// Carries a list of ids and one enabled value for them, while toggle_skill carries only an id and
// no target value.
json set_skills_enabled(CommandCall& call);
json set_all_skills_enabled(CommandCall& call);
json scan_skills(CommandCall& call);
json get_skill_sources(CommandCall& call);
json set_skill_source_enabled(CommandCall& call);
json open_skills_directory(CommandCall& call);
json open_skill_folder(CommandCall& call);
json read_skill_content(CommandCall& call);
json save_skill_content(CommandCall& call);
json create_user_skill(CommandCall& call);

// Configuration-store commands, keys and language (configuration.cpp).
json set_setting(CommandCall& call);
json get_setting(CommandCall& call);
json delete_provider(CommandCall& call);
json update_provider(CommandCall& call);
json list_providers(CommandCall& call);
json get_provider(CommandCall& call);
json create_provider(CommandCall& call);
json delete_model(CommandCall& call);
json update_model(CommandCall& call);
json list_all_models(CommandCall& call);
json list_models(CommandCall& call);
json get_model(CommandCall& call);
json create_model(CommandCall& call);
json delete_model_parameter_preset(CommandCall& call);
json set_default_model_parameter_preset(CommandCall& call);
// Has its own UpdateModelParameterPresetRequest, unlike the provider, model, assistant and prompt
// updates, which reuse their create records.
json update_model_parameter_preset(CommandCall& call);
json create_model_parameter_preset(CommandCall& call);
json get_default_model_parameter_preset(CommandCall& call);
json get_model_parameter_preset(CommandCall& call);
json list_model_parameter_presets(CommandCall& call);
json delete_assistant(CommandCall& call);
json update_assistant(CommandCall& call);
json list_assistants(CommandCall& call);
json get_assistant(CommandCall& call);
json create_assistant(CommandCall& call);
json toggle_prompt_star(CommandCall& call);
json delete_prompt(CommandCall& call);
json update_prompt(CommandCall& call);
json list_prompts_by_category(CommandCall& call);
json list_prompts(CommandCall& call);
json get_prompt(CommandCall& call);
json create_prompt(CommandCall& call);
json list_users(CommandCall& call);
json get_self_user(CommandCall& call);
json get_user(CommandCall& call);
json create_user(CommandCall& call);
json is_keychain_available(CommandCall& call);
json get_keychain_state(CommandCall& call);
json import_keypair(CommandCall& call);
// The key helpers in keys.h produce the pair's JSON text as a string here, while import_keypair
// takes such text under the key "json" and gives back the pair as an object.
json export_keypair(CommandCall& call);
json generate_keypair(CommandCall& call);
json detect_language(CommandCall& call);
json get_all_settings(CommandCall& call);

// MCP servers: their rows, probe, tests, tool and prompt listings, a conversation's servers
// (mcp.cpp); their OAuth sign-in and bearer token (mcp_oauth.cpp).
json create_mcp_server(CommandCall& call);
// Only id and name are required. The remaining arguments may be absent, and isEnabled exists here
// but not in create_mcp_server.
json update_mcp_server(CommandCall& call);
json get_mcp_server(CommandCall& call);
json list_mcp_servers(CommandCall& call);
json toggle_mcp_server(CommandCall& call);
json delete_mcp_server(CommandCall& call);
json set_all_tools_enabled(CommandCall& call);
json probe_mcp_endpoint(CommandCall& call);
json test_mcp_connection(CommandCall& call);
// Takes a whole McpServerConfig record, and test_mcp_connection takes an endpoint text; neither
// takes a server id, so the caller has to supply the settings to test.
json test_mcp_stdio_connection(CommandCall& call);
json list_mcp_server_tools(CommandCall& call);
json get_conversation_mcp_servers(CommandCall& call);
json disconnect_mcp_server(CommandCall& call);
json list_mcp_prompts(CommandCall& call);
json get_mcp_prompt(CommandCall& call);
json start_mcp_oauth(CommandCall& call);
// Like the start, status and revoke commands it receives only a serverId, so nothing else from the
// sign-in is passed in by the page.
json complete_mcp_oauth(CommandCall& call);
json check_mcp_oauth_status(CommandCall& call);
json revoke_mcp_oauth(CommandCall& call);
json set_mcp_bearer_token(CommandCall& call);

// Conversation-store commands (conversations.cpp).
json fork_conversation(CommandCall& call);
json delete_conversation(CommandCall& call);
json update_conversation(CommandCall& call);
json list_conversations(CommandCall& call);
json get_conversation(CommandCall& call);
json create_conversation(CommandCall& call);
json get_sibling_groups(CommandCall& call);
json set_active_message(CommandCall& call);
json delete_messages_from(CommandCall& call);
json clear_messages_by_conversation(CommandCall& call);
// The limit, beforeCreatedAt and beforeId arguments are each optional, so the handler has to
// accept a call with conversationId alone.
json list_messages_by_conversation(CommandCall& call);
json list_stopped_replies(CommandCall& call);
json create_message(CommandCall& call);
json get_search_decision(CommandCall& call);
json get_thinking_step(CommandCall& call);
json get_message_steps(CommandCall& call);
json get_fetch_results_by_message(CommandCall& call);
json get_fetch_results_by_source(CommandCall& call);
json get_fetch_result(CommandCall& call);
json get_search_result_items(CommandCall& call);
json get_search_result(CommandCall& call);
json get_message_contexts(CommandCall& call);
json get_file_attachment(CommandCall& call);
json get_message_attachments(CommandCall& call);
json get_message_resources(CommandCall& call);
json get_message_resources_batch(CommandCall& call);
json delete_conversation_settings(CommandCall& call);
json reset_conversation_tools_to_global(CommandCall& call);
json update_conversation_settings(CommandCall& call);
json get_conversation_settings(CommandCall& call);
json remove_conversation_participant(CommandCall& call);
json list_conversation_ids_by_preset(CommandCall& call);
json list_conversation_ids_by_prompt(CommandCall& call);
// Needs both participantType and participantId; the preset and prompt variants need a single id.
json list_conversation_ids_by_participant(CommandCall& call);
json get_conversation_participant_summary(CommandCall& call);
json list_conversation_participants(CommandCall& call);
json add_conversation_participant(CommandCall& call);
json clear_translation_history(CommandCall& call);
json delete_translation_history_entry(CommandCall& call);
json list_translation_history(CommandCall& call);
json add_translation_history_entry(CommandCall& call);
json get_prompt_history(CommandCall& call);
json add_prompt_history_entry(CommandCall& call);

// The chat turn (chat/).
json send_message(CommandCall& call);
// Shares the provider, prompt and parameter options with send_message, so a change to one of those
// usually concerns both. Here messageId is required, and there is no content, attachment, search
// or fetch argument.
json regenerate_message(CommandCall& call);
// Identifies what to stop by conversationId alone, not by a message id.
json stop_generation(CommandCall& call);

// Turn preparation: the vision fallback and titles (chat/turn_preparation_commands.cpp).
json get_vision_fallback_status(CommandCall& call);
json generate_conversation_title_manually(CommandCall& call);

// Chat history search (search.cpp).
json search_chat_history(CommandCall& call);

// Log settings and files, attachment paths (local_services.cpp).
json set_log_max_total_mb(CommandCall& call);
// Replies with zero, one or two paths, the back-end file before the front-end file; an empty list
// is a normal reply, not a failure.
json get_today_log_paths(CommandCall& call);
json open_logs_directory(CommandCall& call);
json get_log_storage_info(CommandCall& call);
json set_log_level(CommandCall& call);
json get_attachment_url(CommandCall& call);

// Sync set-up, joining, unlocking, manual passes and switching sync off (sync.cpp).
json get_sync_setup_state(CommandCall& call);
// The one sync command declared without @app and @state.
json start_sync_onboarding(CommandCall& call);
json decline_sync_onboarding(CommandCall& call);
json enable_sync(CommandCall& call);
// The deleteCloudData flag has no optional mark, so the caller has to state the choice each time.
json disable_sync(CommandCall& call);
json complete_sync_onboarding(CommandCall& call);
json try_join_sync(CommandCall& call);
json unlock_sync(CommandCall& call);
json sync_now(CommandCall& call);
json force_sync_publish(CommandCall& call);

// The SVG figure pipeline (figures.cpp).
json prepare_svg_figure(CommandCall& call);

}  // namespace lumadrift::app::handlers
