// The final schema: a golden dump of a new file, and older files brought to the same shape.
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/migrations.h"
#include "app/src/db/schema.h"
#include "app/src/db/schema_dump.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDbDir;

// ctest passes the source folder; a binary run by hand falls back to the path it was compiled from.
fs::path golden_path() {
  // The variable holds the top of the source tree, so a root of /src gives
  // /src/app/src/db/testdata/schema_v13.golden. Without it, __FILE__ stands for
  // app/src/db/schema_test.cpp, and its parent is already the db folder, so only the last two
  // parts are added.
  const char* root = std::getenv("LUMADRIFT_SOURCE_DIR");
  const fs::path dir = root != nullptr ? fs::path(root) / "app" / "src" / "db" : fs::path(__FILE__).parent_path();
  return dir / "testdata" / "schema_v13.golden";
}

// A file that cannot be opened gives an empty string and no error, as nothing is read from the
// closed buffer. Callers that need to tell a missing file from an empty one must check for it
// first.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opening through Database creates the schema, and that object is dropped at the end of its
// statement. The dump is then read over a separate plain connection, so it shows what reached the
// file. The connection is declared after dir and therefore closes before dir is destroyed.
std::string fresh_dump(SchemaDumpMode mode) {
  TempDbDir dir;
  Database::open(dir.main_path());
  auto c = sqlite::Connection::open(dir.main_path());
  return dump_schema(*c, mode);
}

// With the update variable set, the dump is written first and then compared with itself, so such a
// run passes and only renews the file. The test guards the schema only when the variable is unset.
TEST(Schema, NewFileMatchesTheGoldenDump) {
  const std::string dump = fresh_dump(SchemaDumpMode::Exact);
  // Only the presence of the variable counts: an empty value or 0 also rewrites the golden file.
  if (std::getenv("LUMADRIFT_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(golden_path().parent_path());
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before it is read back below; a named stream could still hold text in its buffer at
    // that point.
    std::ofstream(golden_path()) << dump;
  }
  // ASSERT ends the test here, so a missing golden file is reported by its path and not as a
  // difference against empty text.
  ASSERT_TRUE(fs::exists(golden_path())) << golden_path();
  EXPECT_EQ(dump, read_file(golden_path())) << "regenerate with LUMADRIFT_UPDATE_GOLDEN=1 after a deliberate change";
}

// Runs the first step and the schema set-up once more on a finished file. The dumps use the
// default Exact mode, so a changed CREATE text or column order would show as well as an added or
// lost object.
TEST(Schema, RunningStepOneAgainChangesNothing) {
  TempDbDir dir;
  Database::open(dir.main_path());
  auto c = sqlite::Connection::open(dir.main_path());
  const std::string before = dump_schema(*c);
  migrate_v0_to_v1(*c);  // its is_starred addition fails and is ignored
  init_schema(*c);
  EXPECT_EQ(dump_schema(*c), before);
}

// First puts in one valid set of rows, then tries statements that each break one rule against
// those rows, and last checks what deleting the message does to its links.
TEST(Schema, ConstraintsOfTheTables) {
  TempDbDir dir;
  // The Database must stay in a variable here, because the connection used for the rest of the
  // test is acquired from it.
  auto db = Database::open(dir.main_path());
  auto c = db.main().acquire();
  // These rows are the ground for the refusals below: a1 and x1 are the links that a2 and x2
  // repeat, and message m lets the other statements fail for their own reason and not for want of
  // a message.
  c->exec(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'T', 't', 't');"
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('m', 'c', 'user', 'x', 't');"
      "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
      "VALUES ('a1', 'm', 'file', 'f', 't');"
      "INSERT INTO fetch_results (id, url, storage_path, content_type, created_at, updated_at) "
      "VALUES ('fr', 'u', 'p', 'text', 't', 't');"
      "INSERT INTO message_contexts (id, message_id, context_type, context_id, created_at) "
      "VALUES ('x1', 'm', 'fetch_result', 'fr', 't');");
  // In order: a repeated attachment link, a repeated context link, an attachment type other than
  // 'file', a step of an absent message, a decision naming an absent search result, a preset name
  // already taken, and an assistant without its model. The repeated links carry new ids, so the
  // primary key is not what stops them. No statement here inserts a preset, so the refusal of
  // 'Balanced' leans on what opening the new file put there.
  const char* refused[] = {
      "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
      "VALUES ('a2', 'm', 'file', 'f', 't')",
      "INSERT INTO message_contexts (id, message_id, context_type, context_id, created_at) "
      "VALUES ('x2', 'm', 'fetch_result', 'fr', 't')",
      "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
      "VALUES ('a3', 'm', 'image', 'g', 't')",
      "INSERT INTO thinking_steps (id, message_id, content, created_at) VALUES ('s', 'missing', 'x', 't')",
      "INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_result_id, created_at) "
      "VALUES ('d', 'm', 'r', 0, 'missing', 't')",
      "INSERT INTO model_parameter_presets (id, name, created_at, updated_at) VALUES ('p', 'Balanced', 't', 't')",
      "INSERT INTO assistants (id, name, system_prompt, model_id, created_at, updated_at) "
      "VALUES ('a', 'A', 's', 'no-model', 't', 't')",
  };
  // Each statement runs by itself, and SQLite undoes a statement that breaks a constraint, so one
  // refusal leaves nothing behind for the next. EXPECT lets the loop go on after a failure, and
  // the SQL text in the message tells which entry was accepted.
  for (const char* sql : refused) EXPECT_THROW(c->exec(sql), Error) << sql;
  // Deleting a message outright removes its links; the tree columns have no foreign key.
  c->exec("INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at) "
          "VALUES ('m2', 'c', 'nowhere', 'user', 'y', 't')");
  // Message m goes while a1 still points at it. This relies on foreign keys being enforced on the
  // acquired connection, which SQLite leaves to a setting of each connection.
  c->exec("DELETE FROM messages WHERE id = 'm'");
  // a1 was the only attachment, since a2 and a3 were refused, so zero shows that the delete
  // reached it through the cascade.
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM message_attachments"), 0);
}

// ---------------------------------------------------------------------------------------------
// Files written by earlier versions of the program, built statement by statement as those versions
// left them.

constexpr const char* kVersion1 = R"(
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
)";

// What versions 2 to 9 added, as those versions wrote it.
constexpr const char* kVersion2To9 = R"(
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
)";

constexpr const char* kVersion10 = R"(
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
)";

// Rows an old file carries: a conversation from before the message tree, step rows, legacy history.
constexpr const char* kOldRows = R"(
INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c1', 'Old', '2024-01-01', '2024-01-01');
INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES
  ('a', 'c1', 'user', ' hello ', '2024-01-01T10:00:00Z'),
  ('c', 'c1', 'assistant', 'reply', '2024-01-01T10:05:00Z'),
  ('b', 'c1', 'user', 'hello', '2024-01-01T10:05:00Z');
INSERT INTO prompt_history (id, content, created_at) VALUES ('h1', 'legacy one', '2024-01-01'),
  ('h2', 'legacy two', '2024-01-02');
)";

// The lines of `actual` not in `expected` ("+") and the other way round ("-"), with the last table
// or index heading before each, so a mismatch reads as a short list.
std::string line_diff(const std::string& expected, const std::string& actual) {
  // Turns a dump into sorted lines that make sense alone. A heading "table t" followed by "  id"
  // gives "table t" and "table t |  id", so a column of the same name in two tables is not taken
  // for the same line.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::string heading;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 looks only at the start of the line. Two leading spaces mark a
      // detail; any other line, an empty one too, becomes the heading for those after it.
      if (line.rfind("  ", 0) != 0) heading = line;
      out.push_back(line.rfind("  ", 0) == 0 ? heading + " |" + line : line);
    }
    // set_difference works only on sorted ranges. Sorting also means that the order of lines in a
    // dump plays no part in the result.
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto e = lines(expected);
  const auto a = lines(actual);
  std::vector<std::string> missing, extra;
  // Repeated lines are counted: one that stands twice in expected and once in actual is reported
  // as missing once.
  std::set_difference(e.begin(), e.end(), a.begin(), a.end(), std::back_inserter(missing));
  std::set_difference(a.begin(), a.end(), e.begin(), e.end(), std::back_inserter(extra));
  // Equal sets of lines leave this empty, which is what the tests compare with; otherwise the
  // missing lines come first and the extra ones after.
  std::string out;
  for (const auto& l : missing) out += "- " + l + "\n";
  for (const auto& l : extra) out += "+ " + l + "\n";
  return out;
}

// Opening the file through Database performs the upgrade, and the returned object is not needed
// after that. The file must have been prepared with build_file before, or this would merely
// describe a new one.
std::string migrated_shape(const TempDbDir& dir) {
  Database::open(dir.main_path());
  auto c = sqlite::Connection::open(dir.main_path());
  return dump_schema(*c, SchemaDumpMode::Shape);
}

// Runs the scripts in the given order over a plain connection, so no upgrade starts while the old
// file is being made. The connection closes on return, before a test opens the file through
// Database. A second call on the same folder adds to the same file.
void build_file(const TempDbDir& dir, std::initializer_list<const char*> scripts) {
  auto c = sqlite::Connection::open(dir.main_path());
  for (const char* s : scripts) c->exec(s);
}

// Compares in Shape mode because ALTER TABLE puts a new column at the end of its table, while a
// new file may have it elsewhere. The expected text is made once and serves all three starting
// points.
TEST(OldFiles, EveryOldVersionReachesTheCurrentShape) {
  const std::string expected = fresh_dump(SchemaDumpMode::Shape);
  {
    TempDbDir v1;
    // The row script comes last and sets no version, so the number left by the last schema script
    // decides where the upgrade begins: 1 here, 9 and 10 in the blocks below.
    build_file(v1, {kVersion1, kOldRows});
    EXPECT_EQ(line_diff(expected, migrated_shape(v1)), "") << "from version 1";
  }
  {
    TempDbDir v9;
    // The scripts build on each other: the second alters providers and tools and refers to
    // messages, which the first one creates.
    build_file(v9, {kVersion1, kVersion2To9, kOldRows});
    EXPECT_EQ(line_diff(expected, migrated_shape(v9)), "") << "from version 9";
  }
  {
    TempDbDir v10;
    build_file(v10, {kVersion1, kVersion2To9, kVersion10, kOldRows});
    EXPECT_EQ(line_diff(expected, migrated_shape(v10)), "") << "from version 10";
  }
}

// Checks the data and not the shape: the upgrade must link the flat messages of a version 1 file
// into a tree and carry the old history over.
TEST(OldFiles, VersionOneUpgradeKeepsAndRepairsItsRows) {
  TempDbDir dir;
  build_file(dir, {kVersion1, kOldRows});
  auto db = Database::open(dir.main_path());
  auto c = db.main().acquire();
  // The legacy conversation became one chain: a <- b <- c (same time: smaller id first).
  EXPECT_EQ(c->query_value<std::string>("SELECT parent_id FROM messages WHERE id = 'b'"), "a");
  // Messages b and c share the time 10:05, and kOldRows inserts c before b. Linking in order of
  // insertion would give a <- c <- b, so this pair of checks shows that the id settles the tie.
  EXPECT_EQ(c->query_value<std::string>("SELECT parent_id FROM messages WHERE id = 'c'"), "b");
  // Message a, at 10:00, is the earliest and so the root. The NULL test is done in SQL, which
  // makes the answer a plain 0 or 1.
  EXPECT_EQ(c->query_value<int64_t>("SELECT parent_id IS NULL FROM messages WHERE id = 'a'"), 1);
  // The conversation points at the end of the chain, so its whole history can be reached by
  // following parent_id back from c.
  EXPECT_EQ(c->query_value<std::string>("SELECT active_message_id FROM conversations WHERE id = 'c1'"), "c");
  // Step 11 stamped the messages with their creation time before the chain was linked.
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM messages WHERE id = 'a'"), "2024-01-01T10:00:00Z");
  // Legacy history moved out of the main file; never-shipped tables are gone.
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('prompt_history', "
                                    "'message_prompts', 'message_tools', 'knowledge_bases', 'user_relationships')"),
            0);
  // Both rows, h1 and h2, must arrive in the local database; together with the check above this
  // shows a move and not just a drop.
  EXPECT_EQ(db.local().query_value<int64_t>("SELECT COUNT(*) FROM prompt_history"), 2);
  // The added SELECT 0 supplies a row even when prompts is empty. What is really tested is the
  // column: without is_starred the query would fail to prepare.
  EXPECT_EQ(c->query_value<int64_t>("SELECT is_starred FROM prompts UNION ALL SELECT 0 LIMIT 1"), 0);
}

// Starts from version 10, so step 11 is the first to run, on rows chosen to reach its different
// cases.
TEST(OldFiles, VersionTenStepElevenStampsAndDeduplicates) {
  TempDbDir dir;
  build_file(dir, {kVersion1, kVersion2To9, kVersion10, kOldRows});
  // Nothing in the version 10 tables forbids a repeated link, so l1 and l2 can both go in. l2 is
  // inserted first though it is the later one, which separates "oldest by created_at" from "first
  // inserted". l3 links the same file to another message and is no duplicate.
  build_file(dir, {R"(
    INSERT INTO tool_calls (id, message_id, tool_name, created_at, completed_at) VALUES
      ('t1', 'a', 'read', '2024-01-01T10:00:00Z', '2024-01-01T10:00:09Z'),
      ('t2', 'a', 'read', '2024-01-01T10:01:00Z', NULL);
    INSERT INTO thinking_steps (id, message_id, content, created_at) VALUES ('th', 'a', 'hmm', '2024');
    INSERT INTO files (id, file_name, file_size, mime_type, storage_path, created_at) VALUES
      ('f', 'x', 1, 'text/plain', 'files/x', '2024');
    INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) VALUES
      ('l2', 'a', 'file', 'f', '2024-02'), ('l1', 'a', 'file', 'f', '2024-01'), ('l3', 'b', 'file', 'f', '2024-03');
    CREATE TABLE message_knowledge_bases (id TEXT);
  )"});
  // Log messages that arrive while the file is upgraded go to a callback that ignores them.
  db_log::set_capture([](db_log::Level, std::string_view) {});
  auto db = Database::open(dir.main_path());
  // The capture belongs to no scope, so it is taken off by hand once the upgrade is over.
  db_log::set_capture({});
  auto c = db.main().acquire();
  EXPECT_EQ(c->query_value<int64_t>("PRAGMA user_version"), kSchemaVersion);
  // t1 has finished, so its stamp is completed_at, nine seconds after created_at.
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM tool_calls WHERE id = 't1'"), "2024-01-01T10:00:09Z");
  // t2 has no completed_at, so the stamp falls back to created_at.
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM tool_calls WHERE id = 't2'"), "2024-01-01T10:01:00Z");
  // Thinking steps are not stamped from their creation time: th was created at '2024', yet its
  // updated_at reads as empty text.
  EXPECT_EQ(c->query_value<std::string>("SELECT updated_at FROM thinking_steps WHERE id = 'th'"), "");
  // The deletion mark starts out as NULL on old rows. Messages a and b differ only in the spaces
  // around their text, and neither may be marked as deleted for that.
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM messages WHERE deleted_at IS NOT NULL"), 0);
  // The duplicate link of message a went; the oldest stayed.
  EXPECT_EQ(c->query_value<std::string>("SELECT group_concat(id) FROM (SELECT id FROM message_attachments ORDER BY id)"),
            "l1,l3");
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'message_knowledge_bases'"), 0);
  // SQLite cannot build a unique index while two rows share a key, so l2 has to be gone before
  // this index is created.
  EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_message_attachments_uniq'"),
            1);
}

// Makes step 11 fail on purpose, looks at what is left in the file, removes the cause and opens it
// again. No rows are needed, as the failure lies in the schema alone.
TEST(OldFiles, AStepCutShortIsRepeatedCleanly) {
  TempDbDir dir;
  build_file(dir, {kVersion1, kVersion2To9, kVersion10});
  // Version 11 fails midway, after its column additions: a view holds the name of a table it
  // creates, so indexing that table fails.
  build_file(dir, {"CREATE VIEW compactions AS SELECT 1 AS id"});
  // The failure must reach the caller as an Error; no Database is handed out for a file that is
  // only partly upgraded.
  EXPECT_THROW(Database::open(dir.main_path()), Error);
  {
    // A plain connection is used so that looking at the file does not start the upgrade again. The
    // block closes it before the next open.
    auto c = sqlite::Connection::open(dir.main_path());
    // The number must stay at 10 along with the rolled back columns. Were it already 11, the next
    // open would take the step for done and pass over it.
    EXPECT_EQ(read_user_version(*c), 10);
    // Nothing of the failed step stayed: its first column additions were rolled back.
    EXPECT_EQ(c->query_value<int64_t>("SELECT COUNT(*) FROM pragma_table_info('tool_calls') WHERE name = 'updated_at'"),
              0);
    // With the view gone, the name is free for the table that step 11 creates.
    c->exec("DROP VIEW compactions");
  }
  // The second open starts from version 10 again, and reaching kSchemaVersion shows that step 11
  // and those after it went through.
  auto db = Database::open(dir.main_path());
  EXPECT_EQ(db.main().query_value<int64_t>("PRAGMA user_version"), kSchemaVersion);
}

}  // namespace
}  // namespace lumadrift::app
