-- What versions 2 to 9 added to a version 1 file, as those versions wrote it.
CREATE TABLE conversation_settings (conversation_id TEXT PRIMARY KEY, use_provider_defaults INTEGER DEFAULT 1,
  use_custom_parameters INTEGER DEFAULT 0, parameter_overrides TEXT, context_message_count INTEGER,
  selected_preset_id TEXT, system_prompt_mode TEXT DEFAULT 'none', selected_system_prompt_id TEXT,
  custom_system_prompt TEXT, user_prompt_mode TEXT DEFAULT 'none', selected_user_prompt_id TEXT,
  custom_user_prompt TEXT,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE,
  FOREIGN KEY (selected_preset_id) REFERENCES model_parameter_presets(id) ON DELETE SET NULL,
  FOREIGN KEY (selected_system_prompt_id) REFERENCES prompts(id) ON DELETE SET NULL,
  FOREIGN KEY (selected_user_prompt_id) REFERENCES prompts(id) ON DELETE SET NULL);
ALTER TABLE conversation_settings ADD COLUMN enabled_mcp_server_ids TEXT;
CREATE TABLE thinking_steps (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, content TEXT NOT NULL,
  source TEXT DEFAULT 'llm', display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_thinking_steps_message ON thinking_steps(message_id);
CREATE TABLE search_decisions (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, reasoning TEXT NOT NULL,
  search_needed INTEGER NOT NULL, search_query TEXT, search_result_id TEXT, display_order INTEGER DEFAULT 0,
  created_at TEXT NOT NULL, FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE,
  FOREIGN KEY (search_result_id) REFERENCES search_results(id) ON DELETE SET NULL);
CREATE INDEX idx_search_decisions_message ON search_decisions(message_id);
CREATE TABLE tool_calls (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, tool_name TEXT NOT NULL,
  tool_input TEXT, tool_output TEXT, status TEXT DEFAULT 'pending', error TEXT, duration_ms INTEGER,
  display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL, completed_at TEXT,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_tool_calls_message ON tool_calls(message_id);
CREATE TABLE code_executions (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, language TEXT NOT NULL,
  code TEXT NOT NULL, output TEXT, exit_code INTEGER, status TEXT DEFAULT 'pending', error TEXT,
  duration_ms INTEGER, display_order INTEGER DEFAULT 0, created_at TEXT NOT NULL, completed_at TEXT,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_code_executions_message ON code_executions(message_id);
CREATE TABLE content_blocks (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, content TEXT NOT NULL,
  display_order INTEGER NOT NULL, created_at TEXT NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX idx_content_blocks_message ON content_blocks(message_id);
CREATE TABLE skills (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, source TEXT NOT NULL DEFAULT 'user',
  path TEXT NOT NULL, icon TEXT, required_tool_ids TEXT, allow_model_invocation INTEGER DEFAULT 1,
  allow_user_invocation INTEGER DEFAULT 1, content_hash TEXT, cached_instructions TEXT, is_enabled INTEGER DEFAULT 1,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE assistant_skills (id TEXT PRIMARY KEY, assistant_id TEXT NOT NULL, skill_id TEXT NOT NULL,
  created_at TEXT NOT NULL);
ALTER TABLE conversation_settings ADD COLUMN enabled_skill_ids TEXT;
ALTER TABLE conversation_settings ADD COLUMN working_directory TEXT;
ALTER TABLE providers ADD COLUMN api_style TEXT;
ALTER TABLE tools ADD COLUMN auth_token TEXT;
CREATE VIRTUAL TABLE messages_fts USING fts5( content, message_id UNINDEXED, conversation_id UNINDEXED,
  tokenize='unicode61' );
PRAGMA user_version = 9;
