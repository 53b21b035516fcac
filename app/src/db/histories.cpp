// The device-local input history (texts sent from the composer, at most 100, one per text) and
// translation history (at most 200, one per source text and language pair), newest first.

#include "app/src/db/histories.h"

#include "app/src/db/database.h"
#include "app/src/db/trim.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

// One column list for the select, the insert and its RETURNING clause. The seven placeholders of
// the insert are bound in this order, so a change here needs the same change in the bound values.
#define LD_TRANSLATION_COLUMNS \
  "id, source_text, translated_text, source_language, target_language, model_id, created_at"

// Fields are fetched by column name, so the statement must return every column named here, in
// whatever order. Only model_id may be NULL.
models::TranslationHistoryEntry read_translation_row(const sqlite::Statement& row) {
  models::TranslationHistoryEntry e;
  e.id = row.get<std::string>("id");
  e.source_text = row.get<std::string>("source_text");
  e.translated_text = row.get<std::string>("translated_text");
  e.source_language = row.get<std::string>("source_language");
  e.target_language = row.get<std::string>("target_language");
  e.model_id = row.get<std::optional<std::string>>("model_id");
  e.created_at = row.get<std::string>("created_at");
  return e;
}

}  // namespace

// Rows with equal times fall back to the larger id first, which gives a fixed order.
std::vector<std::string> db::get_prompt_history(const Database& db) {
  auto conn = db.local().acquire();
  auto st = conn->query("SELECT content FROM prompt_history ORDER BY created_at DESC, id DESC");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get<std::string>(0));
  return out;
}

void db::add_prompt_history_entry(const Database& db, std::string_view content) {
  // The trimmed text is what the conflict check sees, so "  hello \n" and "hello" share one row.
  // Input of white space alone returns before the database is touched.
  const std::string_view text = trim_white_space(content);
  if (text.empty()) return;
  const std::string now = now_rfc3339();
  auto conn = db.local().acquire();
  // Immediate mode takes the write lock at the start, so no other writer gets between the insert
  // and the trimming.
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  // A text sent before keeps its row and id and only moves to the top.
  conn->execute(
      "INSERT INTO prompt_history (id, content, created_at) VALUES (?, ?, ?) ON CONFLICT(content) DO UPDATE SET "
      "created_at = excluded.created_at",
      uuid_v7(), text, now);
  // Runs after the insert so that the new row counts: a new text on top of 100 makes 101 and the
  // oldest goes, while a repeated text leaves 100 and deletes nothing. The ordering must match
  // get_prompt_history, or other rows than the last listed would be dropped.
  conn->execute(
      "DELETE FROM prompt_history WHERE id NOT IN ( SELECT id FROM prompt_history ORDER BY created_at DESC, id DESC "
      "LIMIT ? )",
      kPromptHistoryCap);
  tx.commit();
}

std::vector<models::TranslationHistoryEntry> db::list_translation_history(const Database& db) {
  auto conn = db.local().acquire();
  auto st = conn->query("SELECT " LD_TRANSLATION_COLUMNS " FROM translation_history ORDER BY created_at DESC, id DESC");
  std::vector<models::TranslationHistoryEntry> out;
  while (st.step()) out.push_back(read_translation_row(st));
  return out;
}

// Returns the row as stored, so after a conflict the entry carries the earlier id and not the
// freshly made one. Only the two texts are trimmed; the language codes go into the key as passed.
std::optional<models::TranslationHistoryEntry> db::add_translation_history_entry(
    const Database& db, const models::CreateTranslationHistoryRequest& req) {
  const std::string_view source = trim_white_space(req.source_text);
  const std::string_view translated = trim_white_space(req.translated_text);
  if (source.empty() || translated.empty()) return std::nullopt;
  const std::string now = now_rfc3339();
  auto conn = db.local().acquire();
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  // Declared outside the block so that the statement is destroyed before the trimming and the
  // commit run on the same connection.
  std::optional<models::TranslationHistoryEntry> entry;
  {
    // The same source text between the same languages replaces the earlier entry under its id.
    auto st = conn->query(
        "INSERT INTO translation_history (" LD_TRANSLATION_COLUMNS
        ") VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(source_text, source_language, target_language) DO UPDATE SET "
        "translated_text = excluded.translated_text, model_id = excluded.model_id, created_at = excluded.created_at "
        "RETURNING " LD_TRANSLATION_COLUMNS,
        uuid_v7(), source, translated, req.source_language, req.target_language, req.model_id, now);
    // Insert and conflict update both return a row, so having none is an error. The throw leaves
    // before the commit.
    if (!st.step()) throw Error("no rows returned by a query that expected to return at least one row");
    entry = read_translation_row(st);
    // Steps on until the statement reports its end, so it is no longer active when the transaction
    // commits.
    while (st.step()) {
    }
  }
  // The cap covers all language pairs together, so many entries for one pair can push out those of
  // another.
  conn->execute(
      "DELETE FROM translation_history WHERE id NOT IN ( SELECT id FROM translation_history ORDER BY created_at DESC, "
      "id DESC LIMIT ? )",
      kTranslationHistoryCap);
  tx.commit();
  return entry;
}

// An id that matches no row deletes nothing and raises no error, so deleting twice is fine.
void db::delete_translation_history_entry(const Database& db, std::string_view id) {
  db.local().execute("DELETE FROM translation_history WHERE id = ?", id);
}

void db::clear_translation_history(const Database& db) { db.local().execute("DELETE FROM translation_history"); }

#undef LD_TRANSLATION_COLUMNS

}  // namespace lumadrift::app
