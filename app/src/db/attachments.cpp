// File records and attachment links.

#include "app/src/db/attachments.h"

#include "app/src/db/database.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/text_list.h"

namespace lumadrift::app {

namespace {

// Stores file records, links them to messages and reads them back as attachments. A caller first
// creates the file row, then links its id to a message. The listings join live links to live
// files, so a tombstone on either side hides the attachment. File rows become models through one
// positional reader, which relies on the seven columns coming in the order given here. The
// functions that take a Connection run on the caller's, while those in db go through the main
// pool.
constexpr std::string_view kFileColumns = "id, file_name, file_size, mime_type, storage_path, content_hash, created_at";

// Reads by position, so a SELECT feeding it must list the file columns in the order of
// kFileColumns. `first` skips columns placed ahead of them: the batch listing puts the message id
// at 0 and passes 1, so the file id comes from column 1 and created_at from column 7.
models::FileAttachment read_file_row(const sqlite::Statement& row, int first = 0) {
  models::FileAttachment f;
  f.id = row.get<std::string>(first + 0);
  f.file_name = row.get<std::string>(first + 1);
  f.file_size = row.get<int64_t>(first + 2);
  f.mime_type = row.get<std::string>(first + 3);
  f.storage_path = row.get<std::string>(first + 4);
  f.content_hash = row.get<std::string>(first + 5);
  f.created_at = row.get<std::string>(first + 6);
  return f;
}

// Works on the caller's connection, so create_file_attachment can read its new row back without
// acquiring a second one. An unknown id and a tombstoned row throw the same Error.
models::FileAttachment get_file_on(sqlite::Connection& db, std::string_view id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM files WHERE files.deleted_at IS NULL AND id = ?", kFileColumns);
  auto st = db.query(sql, id);
  if (!st.step()) throw Error("File attachment not found");
  return read_file_row(st);
}

}  // namespace

std::vector<models::UserAttachment> message_attachments(sqlite::Connection& db, std::string_view message_id) {
  // One join instead of a read per link: a link whose file is gone drops out of the join, and a
  // failing statement fails the listing instead of silently losing attachments.
  auto st = db.query(
      "SELECT f.id, f.file_name, f.file_size, f.mime_type, f.storage_path, f.content_hash, f.created_at FROM "
      "message_attachments ma JOIN files f ON f.id = ma.attachment_id WHERE ma.deleted_at IS NULL AND f.deleted_at IS "
      "NULL AND ma.message_id = ? ORDER BY ma.display_order, ma.created_at",
      message_id);
  std::vector<models::UserAttachment> out;
  while (st.step()) out.push_back(models::UserAttachment(read_file_row(st)));
  return out;
}

// When several live rows share the hash, LIMIT 1 without an ORDER BY leaves open which one comes
// back. Callers can count on the hash, but not on a particular id or file name.
std::optional<models::FileAttachment> db::find_file_by_hash(const Database& db, std::string_view content_hash) {
  static const std::string sql =
      fmt::format("SELECT {} FROM files WHERE files.deleted_at IS NULL AND content_hash = ? LIMIT 1", kFileColumns);
  auto conn = db.main().acquire();
  auto st = conn->query(sql, content_hash);
  if (!st.step()) return std::nullopt;
  return read_file_row(st);
}

models::FileAttachment db::get_file_attachment(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  return get_file_on(*conn, id);
}

// Each call inserts a row under a fresh id, even if the hash is already stored. The result is read
// back from the table, so it shows what was stored rather than what was asked for.
models::FileAttachment db::create_file_attachment(const Database& db, const models::CreateFileAttachmentRequest& req) {
  const std::string id = uuid_v7();
  const std::string now = now_rfc3339();
  auto conn = db.main().acquire();
  conn->execute(
      "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      id, req.file_name, req.file_size, req.mime_type, req.storage_path, req.content_hash, now, now);
  return get_file_on(*conn, id);
}

void db::link_message_attachment(const Database& db, std::string_view message_id, std::string_view file_id,
                                 std::optional<int32_t> display_order) {
  // The first link of a pair keeps its display order: linked without one it stores 0, and a later
  // call with 5 changes nothing. IGNORE does not cover foreign key violations, which still fail
  // the statement.
  db.main().execute(
      "INSERT OR IGNORE INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, "
      "created_at) VALUES (?, ?, 'file', ?, ?, ?)",
      uuid_v7(), message_id, file_id, display_order.value_or(0), now_rfc3339());
}

std::vector<models::UserAttachment> db::get_message_attachments(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  return message_attachments(*conn, message_id);
}

std::map<std::string, std::vector<models::UserAttachment>> db::get_message_attachments_batch(
    const Database& db, const std::vector<std::string>& message_ids) {
  std::map<std::string, std::vector<models::UserAttachment>> out;
  if (message_ids.empty()) return out;
  auto conn = db.main().acquire();
  // The ids travel as one bound value that json_each unpacks, so the statement has a single
  // parameter however long the list is. IN only tests membership, so a repeated id yields no
  // duplicate rows. The sort keeps each message's rows in display order, and push_back preserves
  // it.
  auto st = conn->query(
      "SELECT ma.message_id, f.id, f.file_name, f.file_size, f.mime_type, f.storage_path, f.content_hash, "
      "f.created_at FROM message_attachments ma JOIN files f ON f.id = ma.attachment_id WHERE ma.deleted_at IS NULL "
      "AND f.deleted_at IS NULL AND ma.message_id IN (SELECT value FROM json_each(?1)) "
      "ORDER BY ma.message_id, ma.display_order, ma.created_at",
      sqlite::text_list(message_ids));
  while (st.step()) out[st.get<std::string>(0)].push_back(models::UserAttachment(read_file_row(st, 1)));
  return out;
}

std::vector<std::string> db::conversation_attachment_storage_paths(const Database& db,
                                                                   std::string_view conversation_id) {
  auto conn = db.main().acquire();
  // Files can share a path and one file can be linked to several messages, so DISTINCT is what
  // makes each path appear once. The order of the paths is unspecified.
  auto st = conn->query(
      "SELECT DISTINCT f.storage_path FROM files f JOIN message_attachments ma ON ma.attachment_id = f.id JOIN "
      "messages m ON m.id = ma.message_id WHERE f.deleted_at IS NULL AND ma.deleted_at IS NULL AND m.deleted_at IS "
      "NULL AND m.conversation_id = ?",
      conversation_id);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get<std::string>(0));
  return out;
}

}  // namespace lumadrift::app
