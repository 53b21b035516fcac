-- What version 10 changed in a version 9 file.
DROP TABLE assistant_skills;
DROP TABLE skills;
CREATE TABLE skills (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, source TEXT NOT NULL DEFAULT 'user',
  path TEXT NOT NULL, icon TEXT, required_tool_ids TEXT, allow_model_invocation INTEGER DEFAULT 1,
  allow_user_invocation INTEGER DEFAULT 1, content_hash TEXT, cached_instructions TEXT, is_enabled INTEGER DEFAULT 1,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(name, source));
CREATE TABLE assistant_skills (id TEXT PRIMARY KEY, assistant_id TEXT NOT NULL, skill_id TEXT NOT NULL,
  created_at TEXT NOT NULL, FOREIGN KEY (assistant_id) REFERENCES assistants(id) ON DELETE CASCADE,
  FOREIGN KEY (skill_id) REFERENCES skills(id) ON DELETE CASCADE, UNIQUE(assistant_id, skill_id));
PRAGMA user_version = 10;
