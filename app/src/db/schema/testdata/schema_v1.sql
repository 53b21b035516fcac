-- A main file as version 1 of the program left it.
CREATE TABLE providers (id TEXT PRIMARY KEY, name TEXT NOT NULL, provider_type TEXT NOT NULL, api_key TEXT,
  base_url TEXT, description TEXT, is_enabled INTEGER DEFAULT 1, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE models (id TEXT PRIMARY KEY, name TEXT NOT NULL, provider_id TEXT NOT NULL, model_id TEXT NOT NULL,
  description TEXT, is_starred INTEGER DEFAULT 0, is_deleted INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, FOREIGN KEY (provider_id) REFERENCES providers(id) ON DELETE CASCADE);
CREATE TABLE model_parameter_presets (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, description TEXT,
  temperature REAL, max_tokens INTEGER, top_p REAL, frequency_penalty REAL, presence_penalty REAL,
  additional_params TEXT, is_system INTEGER DEFAULT 0, is_default INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE assistants (id TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT, description TEXT,
  system_prompt TEXT NOT NULL, user_prompt TEXT, model_id TEXT NOT NULL, model_parameter_preset_id TEXT,
  avatar_type TEXT DEFAULT 'text', avatar_bg TEXT, avatar_text TEXT, avatar_image_path TEXT, avatar_image_url TEXT,
  group_name TEXT, is_starred INTEGER DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  FOREIGN KEY (model_id) REFERENCES models(id),
  FOREIGN KEY (model_parameter_preset_id) REFERENCES model_parameter_presets(id));
CREATE TABLE users (id TEXT PRIMARY KEY, username TEXT UNIQUE NOT NULL, display_name TEXT NOT NULL,
  email TEXT UNIQUE, avatar_type TEXT DEFAULT 'text', avatar_bg TEXT, avatar_text TEXT, avatar_image_path TEXT,
  avatar_image_url TEXT, is_self INTEGER DEFAULT 0, status TEXT DEFAULT 'active', last_seen_at TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE conversation_participants (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL,
  participant_type TEXT NOT NULL, participant_id TEXT, display_name TEXT, role TEXT DEFAULT 'member',
  status TEXT DEFAULT 'active', joined_at TEXT NOT NULL, left_at TEXT, last_read_at TEXT, metadata TEXT,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
  UNIQUE(conversation_id, participant_type, participant_id));
CREATE INDEX idx_conversation_participants_conversation ON conversation_participants(conversation_id);
CREATE INDEX idx_conversation_participants_status ON conversation_participants(conversation_id, status);
CREATE TABLE tools (id TEXT PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, endpoint TEXT, config TEXT,
  description TEXT, is_enabled INTEGER DEFAULT 1, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE assistant_tools (id TEXT PRIMARY KEY, assistant_id TEXT NOT NULL, tool_id TEXT NOT NULL,
  created_at TEXT NOT NULL, FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
  FOREIGN KEY (tool_id) REFERENCES tools(id) ON DELETE CASCADE, UNIQUE(assistant_id, tool_id));
CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT, sender_type TEXT NOT NULL, sender_id TEXT,
  content TEXT NOT NULL, tokens INTEGER, created_at TEXT NOT NULL,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE);
CREATE INDEX idx_messages_conversation_created ON messages(conversation_id, created_at DESC);
CREATE TABLE files (id TEXT PRIMARY KEY, file_name TEXT NOT NULL, file_size INTEGER NOT NULL,
  mime_type TEXT NOT NULL, storage_path TEXT NOT NULL, content_hash TEXT, created_at TEXT NOT NULL);
CREATE INDEX idx_files_content_hash ON files(content_hash);
CREATE TABLE message_attachments (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  attachment_type TEXT NOT NULL CHECK(attachment_type IN ('file')), attachment_id TEXT NOT NULL,
  display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_message_attachments_message ON message_attachments(message_id);
CREATE TABLE search_results (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, query TEXT NOT NULL,
  engine TEXT NOT NULL, total_results INTEGER, display_order INTEGER DEFAULT 0, searched_at TEXT NOT NULL,
  created_at TEXT NOT NULL, FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_search_results_message ON search_results(message_id);
CREATE TABLE fetch_results (id TEXT PRIMARY KEY, source_type TEXT NOT NULL DEFAULT 'search', source_id TEXT,
  url TEXT NOT NULL, title TEXT, description TEXT, storage_path TEXT NOT NULL, content_type TEXT NOT NULL,
  original_mime TEXT, status TEXT DEFAULT 'pending', error TEXT, keywords TEXT, headings TEXT,
  original_size INTEGER, processed_size INTEGER, favicon_url TEXT, content_hash TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE INDEX idx_fetch_results_source ON fetch_results(source_type, source_id);
CREATE INDEX idx_fetch_results_content_hash ON fetch_results(content_hash);
CREATE TABLE message_contexts (id TEXT PRIMARY KEY, message_id TEXT NOT NULL,
  context_type TEXT NOT NULL CHECK(context_type IN ('fetch_result')), context_id TEXT NOT NULL,
  display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_message_contexts_message ON message_contexts(message_id);
CREATE TABLE prompts (id TEXT PRIMARY KEY, name TEXT NOT NULL, content TEXT NOT NULL, description TEXT,
  category TEXT, is_system INTEGER DEFAULT 0, is_starred INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE prompt_history (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE message_prompts (id TEXT PRIMARY KEY, message_id TEXT);
CREATE TABLE message_tools (id TEXT PRIMARY KEY, message_id TEXT);
CREATE TABLE knowledge_bases (id TEXT PRIMARY KEY);
CREATE TABLE user_relationships (id TEXT PRIMARY KEY);
PRAGMA user_version = 1;
