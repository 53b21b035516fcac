// Conversation rows: create, read, list, rename, delete and the sweep of translation scratch rows.

#include "app/src/db/conversations.h"

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app/src/db/compactions.h"
#include "app/src/db/database.h"
#include "app/src/db/fts.h"
#include "app/src/db/soft_delete.h"
#include "app/src/models/record.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

// The preview is the active message when it is live and of this conversation, else the newest live
// message, else NULL.
#define LD_CONVERSATION_SELECT                                                                               \
  "SELECT c.id, c.title, c.created_at, c.updated_at, c.active_message_id, COALESCE( (SELECT m.content FROM " \
  "messages m WHERE m.id = c.active_message_id AND m.conversation_id = c.id AND m.deleted_at IS NULL), "     \
  "(SELECT m.content FROM messages m WHERE m.conversation_id = c.id AND m.deleted_at IS NULL ORDER BY "      \
  "m.created_at DESC, m.id DESC LIMIT 1) ) as last_message FROM conversations c "

constexpr std::string_view kGetConversation = LD_CONVERSATION_SELECT "WHERE c.id = ? AND c.deleted_at IS NULL";
// Unordered: sorting in SQL would carry every preview through the sorter, which costs more than the
// lookups that fetch them; the rows are ordered afterwards.
constexpr std::string_view kListConversations = LD_CONVERSATION_SELECT "WHERE c.deleted_at IS NULL AND c.title <> ?";

#undef LD_CONVERSATION_SELECT

models::Conversation read_conversation_row(const sqlite::Statement& row) {
  models::Conversation c;
  c.id = row.get<std::string>("id");
  c.title = row.get<std::string>("title");
  c.created_at = row.get<std::string>("created_at");
  c.updated_at = row.get<std::string>("updated_at");
  c.active_message_id = row.get<std::optional<std::string>>("active_message_id");
  c.last_message = row.get<std::optional<std::string>>("last_message");
  return c;
}

// A column's text as the JSON writer of the records writes it: invalid UTF-8 goes through the same
// replacing writer the answers use, so a damaged row reads the same as it always has.
void append_json_text(std::string& out, std::string_view text) {
  if (!models::write_utf8_json_string(out, text))
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The size of the last listing's rows: the next one is about as large.
std::atomic<size_t> last_listing_bytes{0};

std::string_view column_text(const sqlite::Statement& row, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), index));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row.raw(), index)))
              : std::string_view();
}

}  // namespace

std::optional<models::Conversation> get_live_conversation(sqlite::Connection& db, std::string_view id) {
  auto st = db.query(kGetConversation, id);
  if (!st.step()) return std::nullopt;
  return read_conversation_row(st);
}

void insert_conversation(sqlite::Connection& db, std::string_view id, std::string_view title, std::string_view now) {
  db.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id, title, now, now);
}

std::optional<models::Conversation> db::get_conversation(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  return get_live_conversation(*conn, id);
}

std::vector<models::Conversation> db::list_conversations(const Database& db) {
  auto conn = db.main().acquire();
  auto st = conn->query(kListConversations, kTranslationScratchTitle);
  std::vector<models::Conversation> out;
  while (st.step()) out.push_back(read_conversation_row(st));
  // Most recently updated first; equal times keep the table's order, as SQLite's sorter would.
  std::stable_sort(out.begin(), out.end(), [](const models::Conversation& a, const models::Conversation& b) {
    return a.updated_at > b.updated_at;
  });
  return out;
}

void db::write_conversation_list_json(const Database& db, TextParts& out) {
  // Column order of the SELECT: id, title, created_at, updated_at, active_message_id, last_message.
  enum { kId, kTitle, kCreated, kUpdated, kActive, kLast };
  auto conn = db.main().acquire();
  auto st = conn->query(kListConversations, kTranslationScratchTitle);
  // Each row's object is written once into the buffer as the rows come, each followed by a comma;
  // the list then names whole objects in order, so a preview's bytes are never moved here.
  struct Row {
    size_t begin, end;                  // the object in `objects`, its comma after it
    size_t updated_begin, updated_len;  // its updated_at in `keys`
  };
  std::vector<Row> rows;
  std::string& objects = out.buffer();
  std::string keys;
  const size_t start = objects.size();
  // Sized from the last listing, so the rows are written without the buffer growing (each doubling
  // copied everything written so far into fresh memory).
  objects.reserve(start + std::max<size_t>(1 << 20, last_listing_bytes.load(std::memory_order_relaxed) / 8 * 9));
  objects += '[';
  while (st.step()) {
    Row row;
    row.begin = objects.size();
    objects += '{';
    bool first = true;
    auto member = [&](std::string_view key, std::string_view text) {
      if (!first) objects += ',';
      first = false;
      objects += '"';
      objects += key;
      objects += "\":";
      append_json_text(objects, text);
    };
    auto required = [&](int index) {
      if (st.is_null(index)) (void)st.get<std::string>(index);  // the read's own error, as for a record
      return column_text(st, index);
    };
    // Members in name order, as the value tree of the records dumps them.
    if (!st.is_null(kActive)) member("active_message_id", column_text(st, kActive));
    member("created_at", required(kCreated));
    member("id", required(kId));
    if (!st.is_null(kLast)) member("last_message", column_text(st, kLast));
    member("title", required(kTitle));
    const std::string_view updated = required(kUpdated);
    member("updated_at", updated);
    objects += '}';
    row.end = objects.size();
    objects += ',';
    row.updated_begin = keys.size();
    row.updated_len = updated.size();
    keys += updated;
    rows.push_back(row);
  }
  const size_t close = objects.size();
  objects += ']';
  auto updated_at = [&](const Row& r) { return std::string_view(keys).substr(r.updated_begin, r.updated_len); };
  // Most recently updated first; equal times keep the table's order (list_conversations' order).
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return updated_at(a) > updated_at(b); });
  last_listing_bytes.store(objects.size() - start, std::memory_order_relaxed);
  out.add(start, 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool last = i + 1 == rows.size();
    out.add(rows[i].begin, rows[i].end - rows[i].begin + (last ? 0 : 1));  // with its comma but the last
  }
  out.add(close, 1);
}

void db::write_conversation_list_json(const Database& db, std::string& out) {
  TextParts parts;
  write_conversation_list_json(db, parts);
  out.reserve(out.size() + parts.size() + 1);  // and the byte that closes an answer's envelope
  parts.append_to(out);
}

models::Conversation db::create_conversation(const Database& db, const models::CreateConversationRequest& req) {
  std::string id;
  if (req.id) {
    UuidBytes bytes;
    try {
      bytes = parse_uuid_any_form(*req.id);
    } catch (const Error& e) {
      throw Error::format("Invalid conversation id {}: {}", *req.id, e.message());
    }
    if ((bytes[6] >> 4) != 7) throw Error::format("Conversation id {} is not a UUID v7", *req.id);
    id = uuid_to_string(bytes);
  } else {
    id = uuid_v7();
  }
  auto conn = db.main().acquire();
  insert_conversation(*conn, id, req.title, now_rfc3339());
  auto created = get_live_conversation(*conn, id);
  if (!created) throw Error("Failed to retrieve created conversation");
  return std::move(*created);
}

models::Conversation db::update_conversation(const Database& db, std::string_view id, std::string_view title) {
  auto conn = db.main().acquire();
  // A tombstone keeps its blanked title: renaming a deleted conversation changes nothing.
  conn->execute("UPDATE conversations SET title = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL", title,
                now_rfc3339(), id);
  auto updated = get_live_conversation(*conn, id);
  if (!updated) throw Error("Conversation not found");
  return std::move(*updated);
}

void db::delete_conversation(const Database& db, std::string_view id) {
  const std::string now = now_rfc3339();
  auto conn = db.main().acquire();
  // Index rows, messages, settings, participants, summaries and the row itself go together.
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  delete_fts_rows_where(*conn, "SELECT rowid FROM messages_fts WHERE conversation_id = ?", id);
  tombstone_children_of_messages(*conn, "conversation_id = ?", {std::string(id)});
  conn->execute(tombstone_update("messages", "conversation_id = ?2 AND deleted_at IS NULL"), now, id);
  conn->execute(tombstone_update("conversation_settings", "conversation_id = ?2"), now, id);
  conn->execute(tombstone_update("conversation_participants", "conversation_id = ?2"), now, id);
  // Summaries stand for the deleted messages: they go with them, blanked like every tombstone.
  tombstone_compactions_of_conversation(*conn, now, id);
  conn->execute(tombstone_update("conversations", "id = ?2"), now, id);
  tx.commit();
}

int64_t db::sweep_translation_scratch_conversations(const Database& db) {
  std::vector<std::string> ids;
  {
    auto conn = db.main().acquire();
    auto st =
        conn->query("SELECT id FROM conversations WHERE title = ? AND deleted_at IS NULL", kTranslationScratchTitle);
    while (st.step()) ids.push_back(st.get<std::string>(0));
  }
  for (const auto& id : ids) delete_conversation(db, id);
  return static_cast<int64_t>(ids.size());
}

}  // namespace lumadrift::app
