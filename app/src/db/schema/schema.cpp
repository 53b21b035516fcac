/*
 * Holds the SQL that builds the main file's tables and indexes, and the functions that execute it.
 * migrate_v0_to_v1 runs the statements in order, using the two helper functions for the skill and
 * process-step tables, while the statements with external linkage are shared with other steps and
 * the repairs. Since an existing table is skipped, editing a CREATE text changes new files only;
 * older files need a matching step or repair. The two version functions read and write the number
 * that tells which steps a file has had, and step 1 itself does not write it.
 */
#include "app/src/db/schema/schema.h"

#include <fmt/format.h>

#include "platform/sqlite/connection.h"

namespace lumadrift::app {

namespace sql {

namespace {

// api_style is declared exactly as the start-up repair adds it, plain nullable TEXT, so new and
// repaired files differ only in column position. Keep the two declarations alike. The writer
// supplies the id, as SQLite does not generate a TEXT key.
constexpr std::string_view kProviders = R"(CREATE TABLE IF NOT EXISTS providers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider_type TEXT NOT NULL,
    api_key TEXT,
    base_url TEXT,
    api_style TEXT,
    description TEXT,
    is_enabled INTEGER DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// Deleting a provider row deletes its models, provided the connection enforces foreign keys.
// is_deleted is a separate flag that leaves the row in place, so references to the model stay
// valid.
constexpr std::string_view kModels = R"(CREATE TABLE IF NOT EXISTS models (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model_id TEXT NOT NULL,
    description TEXT,
    is_starred INTEGER DEFAULT 0,
    is_deleted INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (provider_id) REFERENCES providers(id) ON DELETE CASCADE
))";

constexpr std::string_view kModelParameterPresets = R"(CREATE TABLE IF NOT EXISTS model_parameter_presets (
    id TEXT PRIMARY KEY,
    -- UNIQUE(name) is the conflict target of the sync merge on the natural key: the other device's
    -- twin of the same name loses and the local row keeps its id. System presets use deterministic
    -- UUID v5 ids so that every device seeds the same rows; the primary-key conflict path (whole-row
    -- last writer wins) then settles them before the name path, so no preset splits in two.
    name TEXT NOT NULL UNIQUE,
    description TEXT,
    temperature REAL,
    max_tokens INTEGER,
    top_p REAL,
    frequency_penalty REAL,
    presence_penalty REAL,
    additional_params TEXT,
    is_system INTEGER DEFAULT 0,
    is_default INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// Neither reference has an ON DELETE action, so with foreign keys enforced a model or preset in
// use by an assistant cannot be deleted. That also stops the deletion of a provider whose cascade
// would reach such a model. A NULL preset id is exempt from the check.
constexpr std::string_view kAssistants = R"(CREATE TABLE IF NOT EXISTS assistants (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    role TEXT,
    description TEXT,
    system_prompt TEXT NOT NULL,
    user_prompt TEXT,
    model_id TEXT NOT NULL,
    model_parameter_preset_id TEXT,
    avatar_type TEXT DEFAULT 'text',
    avatar_bg TEXT,
    avatar_text TEXT,
    avatar_image_path TEXT,
    avatar_image_url TEXT,
    group_name TEXT,
    is_starred INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (model_id) REFERENCES models(id),
    FOREIGN KEY (model_parameter_preset_id) REFERENCES model_parameter_presets(id)
))";

// SQLite treats NULLs as distinct in a UNIQUE column, so many users may have no email, while two
// equal addresses are refused. The username is required and must be unique.
constexpr std::string_view kUsers = R"(CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    username TEXT UNIQUE NOT NULL,
    display_name TEXT NOT NULL,
    email TEXT UNIQUE,
    avatar_type TEXT DEFAULT 'text',
    avatar_bg TEXT,
    avatar_text TEXT,
    avatar_image_path TEXT,
    avatar_image_url TEXT,
    is_self INTEGER DEFAULT 0,
    status TEXT DEFAULT 'active',
    last_seen_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// active_message_id is a plain id without a foreign key: the schema does not clear it when the
// message goes, so whoever removes a message must look after it.
constexpr std::string_view kConversations = R"(CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    active_message_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// A participant appears once per conversation and type, but only when participant_id is set: NULLs
// are distinct, so two rows with the same conversation and type and no id are both accepted. The
// default of updated_at matches the one the start-up repair uses.
constexpr std::string_view kConversationParticipants = R"(CREATE TABLE IF NOT EXISTS conversation_participants (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    participant_type TEXT NOT NULL,
    participant_id TEXT,
    display_name TEXT,
    role TEXT DEFAULT 'member',
    status TEXT DEFAULT 'active',
    joined_at TEXT NOT NULL,
    left_at TEXT,
    last_read_at TEXT,
    metadata TEXT,
    updated_at TEXT NOT NULL DEFAULT '',
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
    UNIQUE(conversation_id, participant_type, participant_id)
))";

constexpr std::string_view kParticipantsConversationIndex =
    "CREATE INDEX IF NOT EXISTS idx_conversation_participants_conversation ON "
    "conversation_participants(conversation_id)";
constexpr std::string_view kParticipantsStatusIndex =
    "CREATE INDEX IF NOT EXISTS idx_conversation_participants_status ON "
    "conversation_participants(conversation_id, status)";

constexpr std::string_view kTools = R"(CREATE TABLE IF NOT EXISTS tools (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    endpoint TEXT,
    config TEXT,
    description TEXT,
    is_enabled INTEGER DEFAULT 1,
    auth_token TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// A pure link row: it goes when either the assistant or the tool is deleted, and linking the same
// pair twice violates the UNIQUE constraint.
constexpr std::string_view kAssistantTools = R"(CREATE TABLE IF NOT EXISTS assistant_tools (
    id TEXT PRIMARY KEY,
    assistant_id TEXT NOT NULL,
    tool_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
    FOREIGN KEY (tool_id) REFERENCES tools(id) ON DELETE CASCADE,
    UNIQUE(assistant_id, tool_id)
))";

// The name is unique within a source, not overall: the same name may stand once under 'user' and
// once under another source. required_tool_ids is plain text, so deleting a tool does not change
// it.
constexpr std::string_view kSkills = R"(CREATE TABLE IF NOT EXISTS skills (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    source TEXT NOT NULL DEFAULT 'user',
    path TEXT NOT NULL,
    icon TEXT,
    required_tool_ids TEXT,
    allow_model_invocation INTEGER DEFAULT 1,
    allow_user_invocation INTEGER DEFAULT 1,
    content_hash TEXT,
    cached_instructions TEXT,
    is_enabled INTEGER DEFAULT 1,
    files_manifest TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(name, source)
))";

constexpr std::string_view kAssistantSkills = R"(CREATE TABLE IF NOT EXISTS assistant_skills (
    id TEXT PRIMARY KEY,
    assistant_id TEXT NOT NULL,
    skill_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
    FOREIGN KEY (skill_id) REFERENCES skills(id) ON DELETE CASCADE,
    UNIQUE(assistant_id, skill_id)
))";

// parent_id makes the messages of a conversation a tree, with NULL for a root. It has no foreign
// key, so deleting a parent neither removes its children nor clears their parent_id.
constexpr std::string_view kMessages = R"(CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    conversation_id TEXT,
    parent_id TEXT,
    sender_type TEXT NOT NULL,
    sender_id TEXT,
    content TEXT NOT NULL,
    tokens INTEGER,
    created_at TEXT NOT NULL,
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
))";

// Timestamps are TEXT and are compared as text, so this order matches time only while all writers
// use one uniform format.
constexpr std::string_view kMessagesCreatedIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_conversation_created ON messages(conversation_id, created_at DESC)";

constexpr std::string_view kFiles = R"(CREATE TABLE IF NOT EXISTS files (
    id TEXT PRIMARY KEY,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    mime_type TEXT NOT NULL,
    storage_path TEXT NOT NULL,
    content_hash TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT ''
))";

// Not unique: several file rows may carry the same content hash, so a lookup by hash can return
// more than one.
constexpr std::string_view kFilesHashIndex = "CREATE INDEX IF NOT EXISTS idx_files_content_hash ON files(content_hash)";

// attachment_id has no foreign key, so removing a file leaves its link rows behind. SQLite cannot
// alter a CHECK in place; allowing a second attachment type means rebuilding the table in a new
// step.
constexpr std::string_view kMessageAttachments = R"(CREATE TABLE IF NOT EXISTS message_attachments (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    attachment_type TEXT NOT NULL CHECK(attachment_type IN ('file')),
    attachment_id TEXT NOT NULL,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))";

constexpr std::string_view kMessageAttachmentsIndex =
    "CREATE INDEX IF NOT EXISTS idx_message_attachments_message ON message_attachments(message_id)";

constexpr std::string_view kSearchResults = R"(CREATE TABLE IF NOT EXISTS search_results (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    query TEXT NOT NULL,
    engine TEXT NOT NULL,
    total_results INTEGER,
    display_order INTEGER DEFAULT 0,
    searched_at TEXT NOT NULL,
    created_at TEXT NOT NULL,
    items_json TEXT,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))";

constexpr std::string_view kSearchResultsIndex =
    "CREATE INDEX IF NOT EXISTS idx_search_results_message ON search_results(message_id)";

// source_type and source_id together name the origin, and no foreign key covers them, so fetched
// pages outlive the deletion of the row they came from.
constexpr std::string_view kFetchResults = R"(CREATE TABLE IF NOT EXISTS fetch_results (
    id TEXT PRIMARY KEY,
    source_type TEXT NOT NULL DEFAULT 'search',
    source_id TEXT,
    url TEXT NOT NULL,
    title TEXT,
    description TEXT,
    storage_path TEXT NOT NULL,
    content_type TEXT NOT NULL,
    original_mime TEXT,
    status TEXT DEFAULT 'pending',
    error TEXT,
    keywords TEXT,
    headings TEXT,
    original_size INTEGER,
    processed_size INTEGER,
    favicon_url TEXT,
    content_hash TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

constexpr std::string_view kFetchResultsSourceIndex =
    "CREATE INDEX IF NOT EXISTS idx_fetch_results_source ON fetch_results(source_type, source_id)";
constexpr std::string_view kFetchResultsHashIndex =
    "CREATE INDEX IF NOT EXISTS idx_fetch_results_content_hash ON fetch_results(content_hash)";

// Links a message to a context row by type and id. As with attachments, only the message side
// cascades, and a further context type needs a table rebuild because of the CHECK.
constexpr std::string_view kMessageContexts = R"(CREATE TABLE IF NOT EXISTS message_contexts (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    context_type TEXT NOT NULL CHECK(context_type IN ('fetch_result')),
    context_id TEXT NOT NULL,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))";

constexpr std::string_view kMessageContextsIndex =
    "CREATE INDEX IF NOT EXISTS idx_message_contexts_message ON message_contexts(message_id)";

constexpr std::string_view kThinkingSteps = R"(CREATE TABLE IF NOT EXISTS thinking_steps (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    content TEXT NOT NULL,
    source TEXT DEFAULT 'llm',
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))";

// Deleting a search result only clears search_result_id, so the decision and its reasoning
// survive. Deleting the message removes the decision itself.
constexpr std::string_view kSearchDecisions = R"(CREATE TABLE IF NOT EXISTS search_decisions (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    reasoning TEXT NOT NULL,
    search_needed INTEGER NOT NULL,
    search_query TEXT,
    search_result_id TEXT,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE,
    FOREIGN KEY (search_result_id) REFERENCES search_results(id) ON DELETE SET NULL
))";

// status starts as 'pending' and the output, duration and completion time are nullable, so a row
// can be inserted before the call ends and filled in later. call_id is separate from the primary
// key, may be NULL and is not forced to be unique.
constexpr std::string_view kToolCalls = R"(CREATE TABLE IF NOT EXISTS tool_calls (
    id TEXT PRIMARY KEY,
    call_id TEXT,
    message_id TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    tool_input TEXT,
    tool_output TEXT,
    status TEXT DEFAULT 'pending',
    error TEXT,
    duration_ms INTEGER,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    completed_at TEXT,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))";

constexpr std::string_view kCodeExecutions = R"(CREATE TABLE IF NOT EXISTS code_executions (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    language TEXT NOT NULL,
    code TEXT NOT NULL,
    output TEXT,
    exit_code INTEGER,
    status TEXT DEFAULT 'pending',
    error TEXT,
    duration_ms INTEGER,
    display_order INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    completed_at TEXT,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))";

// Unlike the other process-step tables, display_order has no default here, so an insert that
// leaves it out fails.
constexpr std::string_view kContentBlocks = R"(CREATE TABLE IF NOT EXISTS content_blocks (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    content TEXT NOT NULL,
    display_order INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
))";

constexpr std::string_view kPrompts = R"(CREATE TABLE IF NOT EXISTS prompts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    content TEXT NOT NULL,
    description TEXT,
    category TEXT,
    is_system INTEGER DEFAULT 0,
    is_starred INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

constexpr std::string_view kSettings = R"(CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

}  // namespace

// The conversation id is the primary key, so a conversation has at most one settings row. Deleting
// a chosen preset or prompt sets its id to NULL but leaves the mode column as it was, so a reader
// must cope with a mode whose prompt is gone. These definitions are visible to other files only
// because the header declares them extern; a namespace-level const is otherwise local to its file.
const std::string_view kCreateConversationSettings = R"(CREATE TABLE IF NOT EXISTS conversation_settings (
    conversation_id TEXT PRIMARY KEY,
    use_provider_defaults INTEGER DEFAULT 1,
    use_custom_parameters INTEGER DEFAULT 0,
    parameter_overrides TEXT,
    context_message_count INTEGER,
    selected_preset_id TEXT,
    system_prompt_mode TEXT DEFAULT 'none',
    selected_system_prompt_id TEXT,
    custom_system_prompt TEXT,
    user_prompt_mode TEXT DEFAULT 'none',
    selected_user_prompt_id TEXT,
    custom_user_prompt TEXT,
    enabled_mcp_server_ids TEXT,
    enabled_skill_ids TEXT,
    working_directory TEXT,
    permission_mode TEXT,
    updated_at TEXT NOT NULL DEFAULT '',
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
    FOREIGN KEY (selected_preset_id) REFERENCES model_parameter_presets(id) ON DELETE SET NULL,
    FOREIGN KEY (selected_system_prompt_id) REFERENCES prompts(id) ON DELETE SET NULL,
    FOREIGN KEY (selected_user_prompt_id) REFERENCES prompts(id) ON DELETE SET NULL
))";

const std::string_view kCreateMeta = R"(CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
))";

// The conversation reference has no ON DELETE action, unlike the message tables: with foreign keys
// enforced, a conversation row cannot be deleted while compactions, even tombstoned ones, still
// point to it. first_kept_message_id is not checked against messages.
const std::string_view kCreateCompactions = R"(CREATE TABLE IF NOT EXISTS compactions (
    id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversations(id),
    summary TEXT NOT NULL DEFAULT '',
    first_kept_message_id TEXT NOT NULL,
    tokens_before INTEGER NOT NULL DEFAULT 0,
    method TEXT NOT NULL DEFAULT 'soft',
    archive_json TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT '',
    deleted_at TEXT
))";

const std::string_view kCreateCompactionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_compactions_conversation ON compactions(conversation_id)";

// The search table keeps its own copy of the text, and SQLite does not tie it to messages, so a
// change to a message must be written here too. The two UNINDEXED ids are stored and returned but
// do not match searches.
const std::string_view kCreateMessagesFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5( content, message_id UNINDEXED, conversation_id "
    "UNINDEXED, tokenize='unicode61' )";

const std::string_view kCreateMessagesParentIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_conversation_parent ON messages(conversation_id, parent_id)";

// Building this fails if duplicate pairs exist, which is why the repair removes them first.
// Tombstoned rows occupy their key as well, so a removed link must be revived or deleted before
// the same pair is inserted again.
const std::string_view kCreateMessageAttachmentsUnique =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_message_attachments_uniq ON message_attachments(message_id, attachment_id)";

// context_type is part of the key because an id is only meaningful within its type.
const std::string_view kCreateMessageContextsUnique =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_message_contexts_uniq ON message_contexts(message_id, context_type, "
    "context_id)";

}  // namespace sql

// Each index needs its table, so the pairs must stay in this order. search_decisions also refers
// to search_results, which step 1 creates beforehand; SQLite would accept the missing table here
// and fail only when rows are written.
void create_steps_table(sqlite::Connection& db) {
  db.exec(sql::kThinkingSteps);
  db.exec("CREATE INDEX IF NOT EXISTS idx_thinking_steps_message ON thinking_steps(message_id)");
  db.exec(sql::kSearchDecisions);
  db.exec("CREATE INDEX IF NOT EXISTS idx_search_decisions_message ON search_decisions(message_id)");
  db.exec(sql::kToolCalls);
  db.exec("CREATE INDEX IF NOT EXISTS idx_tool_calls_message ON tool_calls(message_id)");
  db.exec(sql::kCodeExecutions);
  db.exec("CREATE INDEX IF NOT EXISTS idx_code_executions_message ON code_executions(message_id)");
  db.exec(sql::kContentBlocks);
  db.exec("CREATE INDEX IF NOT EXISTS idx_content_blocks_message ON content_blocks(message_id)");
}

void create_skills_table(sqlite::Connection& db) {
  db.exec(sql::kSkills);
  db.exec(sql::kAssistantSkills);
}

// Parents come before the tables that refer to them: providers, models and presets before
// assistants, and assistants and tools before their links. An error from any statement except the
// guarded ALTER leaves the function at once, and undoing the earlier statements is up to the
// caller's transaction.
void migrate_v0_to_v1(sqlite::Connection& db) {
  for (auto statement : {sql::kProviders, sql::kModels, sql::kModelParameterPresets, sql::kAssistants, sql::kUsers,
                         sql::kConversations, sql::kConversationParticipants, sql::kParticipantsConversationIndex,
                         sql::kParticipantsStatusIndex, sql::kTools, sql::kAssistantTools}) {
    db.exec(statement);
  }
  create_skills_table(db);
  // Indexes follow their tables, as an index on an absent table is an error. The skill tables were
  // created just before because they refer to assistants but not to messages.
  for (auto statement :
       {sql::kMessages, sql::kMessagesCreatedIndex, sql::kCreateMessagesParentIndex, sql::kFiles, sql::kFilesHashIndex,
        sql::kMessageAttachments, sql::kMessageAttachmentsIndex, sql::kSearchResults, sql::kSearchResultsIndex,
        sql::kFetchResults, sql::kFetchResultsSourceIndex, sql::kFetchResultsHashIndex, sql::kMessageContexts,
        sql::kMessageContextsIndex}) {
    db.exec(statement);
  }
  create_steps_table(db);
  db.exec(sql::kPrompts);
  // Adds the star to a prompts table from before it existed; fails harmlessly where it is there.
  try {
    // On a new file the CREATE above already includes the column, so the duplicate-column error is
    // the normal outcome. SQLite undoes only the failed statement, and an open transaction carries
    // on.
    db.exec("ALTER TABLE prompts ADD COLUMN is_starred INTEGER DEFAULT 0");
  } catch (const Error&) {
  }
  db.exec(sql::kSettings);
}

// The number lives in the database header and is covered by the transaction, so a rollback
// restores the old version along with the tables.
void set_user_version(sqlite::Connection& db, int32_t version) {
  db.exec(fmt::format("PRAGMA user_version = {}", version));
}

// A new file reads 0, the state before step 1.
int32_t read_user_version(sqlite::Connection& db) {
  auto st = db.prepare("PRAGMA user_version");
  // Throws instead of assuming 0, which would make a migrated file look new.
  if (!st.step()) throw Error("PRAGMA user_version returned no row");
  return st.get<int32_t>(0);
}

}  // namespace lumadrift::app
