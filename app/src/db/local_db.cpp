// The device-local file: its tables, the move of the input history that older versions kept in the
// main file, and the one-time filling of the input history from past user messages.
#include "app/src/db/local_db.h"

#include <string>
#include <tuple>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

// Bounds both ways of filling the history. It has the same value as kPromptHistoryCap, so a fill
// does not exceed what later inserts keep.
constexpr int64_t kHistoryLimit = 100;
// Replacing makes it harmless to set the marker again. Readers test only that the row exists, not
// its value.
constexpr std::string_view kSeededMarker =
    "INSERT OR REPLACE INTO local_meta (key, value, updated_at) VALUES ('prompt_history_seeded', '1', ?)";
constexpr std::string_view kSeededQuery = "SELECT value FROM local_meta WHERE key = 'prompt_history_seeded'";

bool history_seeded(sqlite::Pool& local) {
  auto c = local.acquire();
  auto st = c->query(kSeededQuery);
  return st.step();
}

}  // namespace

// Every statement tolerates what already exists, so this can run on a new or an existing file. A
// table that is already there is not altered, so a new column here would not reach it.
void init_local_schema(sqlite::Pool& local_pool) {
  auto c = local_pool.acquire();
  // One transaction: the tables appear together, with one disk flush on a new file.
  sqlite::Transaction tx(*c);
  c->exec(
      "CREATE TABLE IF NOT EXISTS local_meta ( key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL )");
  // The UNIQUE on content is what the ON CONFLICT(content) insert of the input history needs;
  // without it that statement fails.
  c->exec(
      "CREATE TABLE IF NOT EXISTS prompt_history ( id TEXT PRIMARY KEY, content TEXT NOT NULL UNIQUE, created_at TEXT "
      "NOT NULL )");
  // The three-column UNIQUE is the conflict target of the translation insert and must name the
  // same columns.
  c->exec(
      "CREATE TABLE IF NOT EXISTS translation_history ( id TEXT PRIMARY KEY, source_text TEXT NOT NULL, "
      "translated_text TEXT NOT NULL, source_language TEXT NOT NULL, target_language TEXT NOT NULL, model_id TEXT, "
      "created_at TEXT NOT NULL, UNIQUE (source_text, source_language, target_language) )");
  c->exec("CREATE INDEX IF NOT EXISTS idx_translation_history_created_at ON translation_history (created_at DESC)");
  c->exec(
      "CREATE TABLE IF NOT EXISTS skill_local_state ( skill_id TEXT PRIMARY KEY, content_hash TEXT NOT NULL, "
      "updated_at TEXT NOT NULL )");
  tx.commit();
}

// Copies into the local file first and drops the old table in the main file afterwards, in two
// separate transactions. If the run stops in between, the next one finds the marker set, skips the
// copy and only drops the table. Once the table is gone, the call returns at the first check.
void db::migrate_legacy_prompt_history(const Database& db) {
  if (!db.main().query_value<std::string>(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'prompt_history'")) {
    return;
  }
  if (!history_seeded(db.local())) {
    std::vector<std::tuple<std::string, std::string, std::string>> rows;
    {
      // The inner block gives the main connection back before the local one is taken.
      auto c = db.main().acquire();
      auto st = c->query("SELECT id, content, created_at FROM prompt_history ORDER BY created_at DESC, id DESC LIMIT ?",
                         kHistoryLimit);
      while (st.step()) rows.emplace_back(st.get<std::string>(0), st.get<std::string>(1), st.get<std::string>(2));
    }
    {
      auto c = db.local().acquire();
      sqlite::Transaction tx(*c);
      // Rows keep their ids and times. One whose id or content is already in the local table is
      // ignored, so the local entry wins.
      for (const auto& [id, content, created_at] : rows) {
        c->execute("INSERT OR IGNORE INTO prompt_history (id, content, created_at) VALUES (?, ?, ?)", id, content,
                   created_at);
      }
      // Written in the same transaction as the rows, so the marker cannot stand without them.
      c->execute(kSeededMarker, now_rfc3339());
      tx.commit();
    }
    db_log::info("Moved {} input history entries to the device-local database", rows.size());
  }
  // Also reached when the local history was already seeded; the old table then goes without being
  // copied.
  auto c = db.main().acquire();
  sqlite::Transaction tx(*c);
  c->exec("DROP TABLE prompt_history");
  c->execute("DELETE FROM meta WHERE key = 'prompt_history_seeded'");
  tx.commit();
}

// Shares its marker with migrate_legacy_prompt_history, so that one has to run first: seeding from
// messages would set the marker, and the old table would then be dropped uncopied.
void db::ensure_prompt_history_seeded(const Database& db) {
  if (history_seeded(db.local())) return;
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto c = db.main().acquire();
    // Gives one row per trimmed text with its latest time, so a text sent at times 1 and 5 appears
    // once with 5. The limit therefore counts distinct texts, not messages.
    auto st = c->query(
        "SELECT TRIM(content), MAX(created_at) FROM messages WHERE sender_type = 'user' AND TRIM(content) <> '' "
        "GROUP BY TRIM(content) ORDER BY MAX(created_at) DESC, TRIM(content) DESC LIMIT ?",
        kHistoryLimit);
    while (st.step()) rows.emplace_back(st.get<std::string>(0), st.get<std::string>(1));
  }
  auto c = db.local().acquire();
  sqlite::Transaction tx(*c);
  for (const auto& [content, created_at] : rows) {
    c->execute("INSERT OR IGNORE INTO prompt_history (id, content, created_at) VALUES (?, ?, ?)", uuid_v7(), content,
               created_at);
  }
  // Set even when no message was found, so the scan is not repeated and texts sent later are not
  // filled in from messages.
  c->execute(kSeededMarker, now_rfc3339());
  tx.commit();
}

}  // namespace lumadrift::app
