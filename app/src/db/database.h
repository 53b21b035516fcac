#pragma once
// The program's one handle on its local database: two SQLite files, each behind a connection pool.
//
//  - main file ("data.db"): everything that sync publishes;
//  - device-local file beside it ("data.local.db", see local_db_path): local_meta, prompt_history,
//    translation_history and skill_local_state, never synchronised.
//
// `Database` is a cheap copyable value: copies share the two pools, which close when the last copy
// goes. No statement or transaction involves both files.
//
// Every method blocks the calling thread while SQLite works. Callers on the async side run them
// inside a task of the runtime's blocking pool (platform/runtime `spawn_blocking`); they hold no lock
// across calls and may be used from any thread at once (the pools serialise access to connections).
//
// Adding store operations: the data operations of the conversation and configuration stores are
// methods of this class, declared below in the section of their area and defined in the area's own
// .cpp file under app/src/db (conversations.cpp, providers.cpp, ...). Each method borrows a
// connection from `main()` or `local()`; a method that needs a transaction opens it on one borrowed
// connection (sqlite::Transaction). Soft deletion goes through soft_delete.h, deterministic ids
// through system_ids.h, time stamps through platform/base/time.h (`now_rfc3339`).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/src/db/contexts.h"
#include "app/src/db/messages.h"
#include "app/src/db/web_context.h"
#include "app/src/models/compaction.h"
#include "app/src/models/conversation.h"
#include "app/src/models/conversation_settings.h"
#include "app/src/models/message.h"
#include "app/src/models/translation.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

// Records the configuration store returns and takes (app/src/models).
namespace models {
struct Provider;
struct CreateProviderRequest;
struct Model;
struct CreateModelRequest;
struct ModelParameterPreset;
struct CreateModelParameterPresetRequest;
struct UpdateModelParameterPresetRequest;
struct Assistant;
struct CreateAssistantRequest;
struct Prompt;
struct CreatePromptRequest;
struct User;
struct CreateUserRequest;
struct Tool;
struct CreateToolRequest;
struct Skill;
struct CreateSkillRequest;
}  // namespace models
enum class SearchProvider : uint8_t;
struct SeedOptions;

struct DatabaseOptions {
  // The master-key set-up; called once during opening, after the device-local tables exist and
  // before the system presets. It must not throw (it reports its own trouble in the log).
  std::function<void()> init_encryption_key;
};

class Database {
 public:
  // Opens both files (creating them, never their folder), brings the main schema to the current
  // version, creates the device-local tables, sets up the master key, ensures the system presets,
  // moves legacy input history, seeds the input history once and ensures the built-in tool rows.
  // Errors pass through unchanged, except the legacy move's, which is only logged as a warning.
  static Database open(const std::string& db_path, const DatabaseOptions& options = {});

  // A handle over pools opened elsewhere; runs no set-up.
  Database(std::shared_ptr<sqlite::Pool> main_pool, std::shared_ptr<sqlite::Pool> local_pool);

  sqlite::Pool& main() const { return *main_pool_; }
  sqlite::Pool& local() const { return *local_pool_; }
  const std::shared_ptr<sqlite::Pool>& main_pool() const { return main_pool_; }
  const std::shared_ptr<sqlite::Pool>& local_pool() const { return local_pool_; }

  // ---- Steps of the opening (system_rows.cpp, local_db.cpp) ----
  // The three system presets, written only when no live preset exists.
  void ensure_default_presets() const;
  // The ten built-in tool rows; retires stale built-in rows and links new tools to assistants that
  // already use built-in tools.
  void ensure_builtin_tools() const;
  // Moves the input history older versions kept in the main file into the device-local file.
  void migrate_legacy_prompt_history() const;
  // Fills the device-local input history once from the user's past messages.
  void ensure_prompt_history_seeded() const;

  // ---- Conversation store (conversations.cpp, messages.cpp, participants.cpp, ...) ----
  // Reads see live rows only; a read of one row answers nullopt or fails with a not-found text naming
  // the id. Operations of several statements run without a transaction unless a comment says so.

  // Message tree (messages.cpp).
  // A new message under `req.parent_id` (empty: a root; absent: the conversation's active leaf),
  // indexed for search and made the conversation's active leaf. The id given to
  // create_message_with_id must be a canonical lower-case UUID.
  models::Message create_message(const models::CreateMessageRequest& req) const;
  models::Message create_message_with_id(std::string_view id, const models::CreateMessageRequest& req) const;
  // Makes the branch through the message active, continuing down to its newest descendants.
  models::Message set_active_message(std::string_view conversation_id, std::string_view message_id) const;
  std::optional<models::Message> get_message(std::string_view id) const;
  // The active leaf, repaired when stale; nullopt when the conversation has no live message.
  std::optional<std::string> resolve_active_leaf(std::string_view conversation_id) const;
  // The active path, root first; `before` keeps the messages older than the cursor, `limit` the last n.
  std::vector<models::Message> list_messages_by_conversation(std::string_view conversation_id,
                                                             std::optional<int64_t> limit,
                                                             const std::optional<MessageCursor>& before) const;
  // Parents with more than one live child (roots first, then by parent id).
  std::vector<models::SiblingGroup> get_sibling_groups(std::string_view conversation_id) const;
  // Tombstones the message and its subtree with their child rows; the leaf moves up if it was inside.
  void delete_messages_from(std::string_view conversation_id, std::string_view message_id) const;
  void delete_messages_in_conversation(std::string_view conversation_id) const;
  void rewind_active_to(std::string_view conversation_id, std::string_view message_id) const;
  std::optional<std::string> nearest_live_ancestor(const std::optional<std::string>& start) const;

  // Conversations (conversations.cpp).
  models::Conversation create_conversation(const models::CreateConversationRequest& req) const;
  std::optional<models::Conversation> get_conversation(std::string_view id) const;
  // Most recently updated first; translation scratch conversations are left out.
  std::vector<models::Conversation> list_conversations() const;
  models::Conversation update_conversation(std::string_view id, std::string_view title) const;
  // Tombstones the conversation with its messages and their child rows, settings, participants and
  // compactions, and removes its search index rows.
  void delete_conversation(std::string_view id) const;
  int64_t sweep_translation_scratch_conversations() const;

  // Participants (participants.cpp).
  std::vector<models::ConversationParticipant> list_conversation_participants(std::string_view conversation_id) const;
  models::ConversationParticipant add_conversation_participant(
      const models::CreateConversationParticipantRequest& req) const;
  void remove_conversation_participant(std::string_view id) const;
  std::vector<models::ParticipantSummary> get_conversation_participant_summary(std::string_view conversation_id,
                                                                               std::string_view current_user_id) const;
  // Ids of live conversations, most recently updated first, at most `limit` (default and cap 50).
  std::vector<std::string> list_conversation_ids_by_participant(std::string_view participant_type,
                                                                std::string_view participant_id,
                                                                std::optional<int64_t> limit) const;
  std::vector<std::string> list_conversation_ids_by_preset(std::string_view preset_id,
                                                           std::optional<int64_t> limit) const;
  std::vector<std::string> list_conversation_ids_by_prompt(std::string_view prompt_id,
                                                           std::optional<int64_t> limit) const;

  // Conversation settings (conversation_settings.cpp).
  // The live row, or defaults from the global enables and the default permission mode.
  models::ConversationSettings get_conversation_settings(std::string_view conversation_id) const;
  // Merges the request into the effective settings and stores them, in one transaction.
  models::ConversationSettings update_conversation_settings(std::string_view conversation_id,
                                                            const models::UpdateConversationSettingsRequest& req) const;
  models::PermissionMode default_permission_mode() const;
  models::ConversationSettings reset_tools_and_skills_to_global(std::string_view conversation_id) const;
  void delete_conversation_settings(std::string_view conversation_id) const;
  // The preset the conversation uses (selected, and neither provider defaults nor custom values).
  std::optional<models::ModelParameterPreset> get_active_conversation_preset(std::string_view conversation_id) const;
  static models::ConversationSettings row_to_conversation_settings(const sqlite::Statement& row,
                                                                   models::PermissionMode fallback);

  // Process steps (steps.cpp).
  models::ThinkingStep create_thinking_step(std::string_view message_id, std::string_view content,
                                            const std::optional<std::string>& source,
                                            std::optional<int32_t> display_order) const;
  models::SearchDecision create_search_decision(const models::CreateSearchDecisionRequest& req) const;
  models::ToolCall create_tool_call(const models::CreateToolCallRequest& req) const;
  models::ContentBlock create_content_block(const models::CreateContentBlockRequest& req) const;
  models::ThinkingStep get_thinking_step(std::string_view id) const;
  models::SearchDecision get_search_decision(std::string_view id) const;
  models::ToolCall get_tool_call(std::string_view id) const;
  models::ContentBlock get_content_block(std::string_view id) const;
  std::vector<models::ThinkingStep> get_thinking_steps_by_message(std::string_view message_id) const;
  std::vector<models::SearchDecision> get_search_decisions_by_message(std::string_view message_id) const;
  std::vector<models::ToolCall> get_tool_calls_by_message(std::string_view message_id) const;
  std::vector<models::CodeExecution> get_code_executions_by_message(std::string_view message_id) const;
  std::vector<models::ContentBlock> get_content_blocks_by_message(std::string_view message_id) const;
  // Every kind merged by display order, then creation time, then kind.
  std::vector<models::ProcessStep> get_message_steps(std::string_view message_id) const;

  // Files and attachment links (attachments.cpp).
  std::optional<models::FileAttachment> find_file_by_hash(std::string_view content_hash) const;
  models::FileAttachment get_file_attachment(std::string_view id) const;
  models::FileAttachment create_file_attachment(const models::CreateFileAttachmentRequest& req) const;
  // Links once: linking the same pair again (even after a tombstone) does nothing.
  void link_message_attachment(std::string_view message_id, std::string_view file_id,
                               std::optional<int32_t> display_order) const;
  std::vector<models::UserAttachment> get_message_attachments(std::string_view message_id) const;
  // Messages without attachments have no entry.
  std::map<std::string, std::vector<models::UserAttachment>> get_message_attachments_batch(
      const std::vector<std::string>& message_ids) const;
  std::vector<std::string> conversation_attachment_storage_paths(std::string_view conversation_id) const;

  // Fetched pages and web searches (web_context.cpp).
  models::FetchResult create_fetch_result(const NewFetchResult& page) const;
  std::optional<models::FetchResult> find_fetch_by_hash(std::string_view content_hash) const;
  models::FetchResult get_fetch_result(std::string_view id) const;
  std::vector<models::FetchResult> get_fetch_results_by_message(std::string_view message_id) const;
  std::vector<models::FetchResult> get_fetch_results_by_source(std::string_view source_type,
                                                               std::string_view source_id) const;
  models::SearchResult create_search_result(const models::CreateSearchResultRequest& req) const;
  void update_search_result_items(std::string_view id, const std::vector<models::SearchResultItem>& items) const;
  void update_search_result_total(std::string_view id, int64_t total) const;
  models::SearchResult get_search_result(std::string_view id) const;
  std::vector<models::SearchResult> get_search_results_by_message(std::string_view message_id) const;
  // The stored hits; none when the search is missing, not completed or its JSON is damaged.
  std::vector<models::SearchResultItem> get_search_result_items(std::string_view id) const;

  // Message contexts and resources (contexts.cpp, message_resources.cpp).
  void link_message_context(std::string_view message_id, ContextKind kind, std::string_view record_id,
                            std::optional<int32_t> display_order) const;
  std::vector<models::ContextEnrichment> get_message_contexts(std::string_view message_id) const;
  models::MessageResources get_message_resources(std::string_view message_id) const;
  // One record per given id, in the given order.
  std::vector<models::MessageResources> get_message_resources_batch(const std::vector<std::string>& message_ids) const;

  // Full-text index and search (fts.cpp).
  // Rebuilds the index once per database file (marker "fts_backfilled"), in one transaction.
  void backfill_fts() const;
  // Drops index rows of gone messages and indexes live messages without one, in one transaction.
  void sync_fts_incremental() const;
  // Ranked message hits with highlighted snippets; `limit` below 1 means 20, above 1,000 means 1,000.
  std::vector<models::MessageSearchResult> search_messages(std::string_view query, int64_t limit,
                                                           int64_t offset) const;
  // Conversations whose title contains the text (LIKE), most recently updated first.
  std::vector<models::ConversationSearchResult> search_conversations(std::string_view query, int64_t limit) const;

  // Compactions (compactions.cpp).
  models::Compaction create_compaction(const models::CreateCompactionRequest& req) const;
  std::optional<models::Compaction> latest_active_compaction(std::string_view conversation_id) const;

  // Forking (fork.cpp): a new conversation from the path root..message, with each message's child
  // rows, the participants and the effective settings.
  models::Conversation fork_conversation(std::string_view conversation_id, std::string_view message_id) const;
  void copy_message_children(std::string_view source_message_id, std::string_view new_message_id,
                             std::string_view now) const;

  // Device-local input and translation histories (histories.cpp), newest first.
  std::vector<std::string> get_prompt_history() const;
  void add_prompt_history_entry(std::string_view content) const;
  std::vector<models::TranslationHistoryEntry> list_translation_history() const;
  // nullopt when the trimmed source or translation is empty (nothing is stored).
  std::optional<models::TranslationHistoryEntry> add_translation_history_entry(
      const models::CreateTranslationHistoryRequest& req) const;
  void delete_translation_history_entry(std::string_view id) const;
  void clear_translation_history() const;

  // ---- Configuration store (providers.cpp, model_rows.cpp, parameter_presets.cpp, ...) ----
  // Reads see live rows unless a comment says otherwise; writes of one row never rewrite a tombstone.

  // Providers (providers.cpp). The API key is stored encrypted under the master key (or only in the
  // process memory while no keychain works) and handed back in plain text.
  std::optional<models::Provider> get_provider(const std::string& id) const;
  std::vector<models::Provider> list_providers() const;
  models::Provider create_provider(const models::CreateProviderRequest& req) const;
  models::Provider update_provider(const std::string& id, const models::CreateProviderRequest& req) const;
  models::Provider update_provider_without_api_key(const std::string& id, const models::CreateProviderRequest& req,
                                                   const std::string& now, bool enabled) const;
  void delete_provider(const std::string& id) const;

  // Models (model_rows.cpp). get_model and list_all_models include tombstones.
  models::Model create_model(const models::CreateModelRequest& req) const;
  std::optional<models::Model> get_model(const std::string& id) const;
  std::vector<models::Model> list_models() const;
  std::vector<models::Model> list_all_models() const;
  models::Model update_model(const std::string& id, const models::CreateModelRequest& req) const;
  void delete_model(const std::string& id) const;

  // Parameter presets (parameter_presets.cpp): at most one live default; system presets are read-only.
  std::optional<models::ModelParameterPreset> get_model_parameter_preset(const std::string& id) const;
  std::optional<models::ModelParameterPreset> get_default_model_parameter_preset() const;
  std::vector<models::ModelParameterPreset> list_model_parameter_presets() const;
  void clear_default_presets(const std::string& keep_id, const std::string& now) const;
  models::ModelParameterPreset set_default_model_parameter_preset(const std::string& id) const;
  models::ModelParameterPreset create_model_parameter_preset(
      const models::CreateModelParameterPresetRequest& req) const;
  models::ModelParameterPreset update_model_parameter_preset(
      const std::string& id, const models::UpdateModelParameterPresetRequest& req) const;
  void delete_model_parameter_preset(const std::string& id) const;

  // Assistants and their tool and skill links (assistants.cpp).
  std::optional<models::Assistant> get_assistant(const std::string& id) const;
  std::vector<models::Assistant> list_assistants() const;
  models::Assistant create_assistant(const models::CreateAssistantRequest& req) const;
  models::Assistant update_assistant(const std::string& id, const models::CreateAssistantRequest& req) const;
  void delete_assistant(const std::string& id) const;
  void sync_assistant_tools(const std::string& assistant_id, const std::vector<std::string>& tool_ids) const;
  void sync_assistant_skills(const std::string& assistant_id, const std::vector<std::string>& skill_ids) const;
  std::vector<std::string> get_assistant_tool_ids(const std::string& assistant_id) const;
  std::vector<std::string> get_assistant_skill_ids(const std::string& assistant_id) const;
  std::unordered_map<std::string, std::vector<std::string>> get_all_assistant_tool_ids() const;
  std::unordered_map<std::string, std::vector<std::string>> get_all_assistant_skill_ids() const;
  // The preset embedded in one row of the assistant select; nullopt when it names no live preset.
  static std::optional<models::ModelParameterPreset> extract_preset_from_row(const sqlite::Statement& row);

  // Prompts (prompts.cpp).
  models::Prompt create_prompt(const models::CreatePromptRequest& req) const;
  std::optional<models::Prompt> get_prompt(const std::string& id) const;
  std::vector<models::Prompt> list_prompts() const;
  std::vector<models::Prompt> list_prompts_by_category(const std::string& category) const;
  models::Prompt update_prompt(const std::string& id, const models::CreatePromptRequest& req) const;
  models::Prompt toggle_prompt_star(const std::string& id) const;
  void delete_prompt(const std::string& id) const;

  // Users (users.cpp): never deleted, so no read filters on deletion.
  models::User create_user(const models::CreateUserRequest& req) const;
  std::optional<models::User> get_user(const std::string& id) const;
  std::optional<models::User> get_self_user() const;
  std::vector<models::User> list_users() const;

  // Built-in tools and MCP servers (tools.cpp). The credential is stored as its caller's ciphertext.
  models::Tool create_tool(const models::CreateToolRequest& req) const;
  // Throws "Tool not found: {id}" when no live row has the id.
  models::Tool get_tool(const std::string& id) const;
  std::vector<models::Tool> get_tools_by_ids(const std::vector<std::string>& ids) const;
  std::vector<models::Tool> list_tools() const;
  std::vector<models::Tool> list_tools_by_type(const std::string& type) const;
  std::vector<models::Tool> list_enabled_tools_by_type(const std::string& type) const;
  models::Tool update_tool(const std::string& id, const models::CreateToolRequest& req) const;
  std::vector<models::Tool> set_all_tools_enabled(const std::string& type, bool enabled) const;
  models::Tool toggle_tool_enabled(const std::string& id) const;
  void set_tool_auth_token(const std::string& id, const std::optional<std::string>& auth_token) const;
  void delete_tool(const std::string& id) const;
  static models::Tool row_to_tool(const sqlite::Statement& row);

  // Skills (skills.cpp); the device-local content hashes live in the device-local file.
  std::vector<models::Skill> list_skills() const;
  std::optional<models::Skill> get_skill(const std::string& id) const;
  std::vector<std::pair<models::Skill, bool>> list_skills_with_tombstones(const std::string& source) const;
  std::vector<std::pair<models::Skill, std::vector<std::string>>> live_skill_file_hashes() const;
  std::unordered_map<std::string, std::string> get_skill_local_hashes() const;
  models::Skill create_skill(const models::CreateSkillRequest& req) const;
  models::Skill create_skill_with_id(const models::CreateSkillRequest& req, const std::optional<std::string>& id) const;
  models::Skill write_skill(const std::string& id, const models::CreateSkillRequest& req, bool revive) const;
  models::Skill update_skill(const std::string& id, const models::CreateSkillRequest& req) const;
  models::Skill revive_skill(const std::string& id, const models::CreateSkillRequest& req) const;
  void delete_skill(const std::string& id) const;
  models::Skill toggle_skill(const std::string& id) const;
  std::vector<models::Skill> set_skills_enabled(const std::vector<std::string>& ids, bool enabled) const;
  std::vector<models::Skill> set_all_skills_enabled(bool enabled) const;
  void set_skill_local_hash(const std::string& skill_id, const std::string& content_hash) const;
  void clear_skill_local_hash(const std::string& skill_id) const;
  static models::Skill skill_from_row(const sqlite::Statement& row);

  // Settings (settings.cpp). "jina_api_key" is kept encrypted at rest.
  std::optional<std::string> get_setting(const std::string& key) const;
  void set_setting(const std::string& key, const std::string& value) const;
  SearchProvider get_search_provider() const;

  // The start-up seeding pass (seed.cpp): self user, local model server provider and its models, the
  // default prompt library and the first-run permission mode. Idempotent.
  void seed_default_data() const;
  // The same pass with the local model server's address and time-outs chosen by the caller (tests).
  void seed_default_data(const SeedOptions& options) const;

 private:
  std::shared_ptr<sqlite::Pool> main_pool_;
  std::shared_ptr<sqlite::Pool> local_pool_;
};

// The settings every pool of the database uses: 5 connections, 30 s acquire wait, 600 s idle,
// 1,800 s lifetime, 5 s busy time-out, 100 cached statements, "PRAGMA foreign_keys = ON" on each
// new connection; journal mode and synchronous stay at SQLite's defaults.
sqlite::PoolOptions database_pool_options();

// Opens one pool on the file with those settings; the file is created when missing.
std::shared_ptr<sqlite::Pool> open_pool(const std::string& path);

// The device-local file beside the main one: the main file's stem followed by ".local.db" in the same
// folder ("data.db" -> "data.local.db"; "archive" -> "archive.local.db"); "data" stands in for a
// missing stem or one that is not UTF-8. Touches no file.
std::filesystem::path local_db_path(const std::filesystem::path& main_path);

// The four device-local tables and their index (CREATE ... IF NOT EXISTS).
void init_local_schema(sqlite::Pool& local_pool);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace lumadrift::app
