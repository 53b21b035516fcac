// The message tree: writing a message under its parent or the active leaf, choosing the active
// branch, reading the active path and the branch points, deleting a branch and rewinding the leaf.

#include "app/src/db/messages.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/message_index.h"
#include "app/src/db/soft_delete.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

constexpr std::string_view kSelectLiveMessage =
    "SELECT id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at FROM messages "
    "WHERE id = ? AND deleted_at IS NULL";

constexpr std::string_view kSetLeafLive =
    "UPDATE conversations SET active_message_id = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL";

// The subtree of a message: the message and everything that reaches it through parent links, live or
// tombstoned. UNION (not UNION ALL) drops repeated ids, so a loop in damaged links ends. The
// statements are string literals (the tombstone helpers accept nothing else), hence the macro.
#define LD_MESSAGE_SUBTREE(PARAM)                                                          \
  "SELECT id FROM ( WITH RECURSIVE sub(id) AS ( SELECT id FROM messages WHERE id = " PARAM \
  " UNION SELECT m.id FROM messages m JOIN sub ON m.parent_id = sub.id ) SELECT id FROM sub )"

constexpr std::string_view kSubtreeIndexRows =
    "SELECT rowid FROM messages_fts WHERE message_id IN (" LD_MESSAGE_SUBTREE("?") ")";
constexpr SqlText kSubtreeCondition = "id IN (" LD_MESSAGE_SUBTREE("?2") ")";
constexpr SqlText kLiveSubtreeCondition = "id IN (" LD_MESSAGE_SUBTREE("?2") ") AND deleted_at IS NULL";
constexpr std::string_view kLeafInSubtree = "SELECT EXISTS(SELECT 1 FROM (" LD_MESSAGE_SUBTREE("?") ") WHERE id = ?)";

#undef LD_MESSAGE_SUBTREE

std::string conversation_label(const models::CreateMessageRequest& req) {
  return req.conversation_id ? *req.conversation_id : std::string("unknown");
}

}  // namespace

models::Message read_message_row(const sqlite::Statement& row) {
  models::Message m;
  m.id = row.get<std::string>("id");
  m.conversation_id = row.get<std::optional<std::string>>("conversation_id");
  m.parent_id = row.get<std::optional<std::string>>("parent_id");
  m.sender_type = row.get<std::string>("sender_type");
  m.sender_id = row.get<std::optional<std::string>>("sender_id");
  m.content = row.get<std::string>("content");
  m.tokens = row.get<std::optional<int64_t>>("tokens");
  m.created_at = row.get<std::string>("created_at");
  return m;
}

std::optional<models::Message> get_live_message(sqlite::Connection& db, std::string_view id) {
  auto st = db.query(kSelectLiveMessage, id);
  if (!st.step()) return std::nullopt;
  return read_message_row(st);
}

std::optional<std::string> resolve_active_leaf(sqlite::Connection& db, std::string_view conversation_id) {
  auto stored = [&]() -> std::optional<std::string> {
    auto st =
        db.query("SELECT active_message_id FROM conversations WHERE id = ? AND deleted_at IS NULL", conversation_id);
    if (!st.step()) return std::nullopt;
    return st.get<std::optional<std::string>>(0);
  }();
  if (stored) {
    const auto live = db.query_value<int64_t>(
        "SELECT COUNT(*) FROM messages WHERE id = ? AND conversation_id = ? AND deleted_at IS NULL", *stored,
        conversation_id);
    if (live.value_or(0) > 0) return stored;
  }
  // Stale or missing: the conversation's newest live message becomes the leaf.
  auto newest = db.query_value<std::string>(
      "SELECT id FROM messages WHERE conversation_id = ? AND deleted_at IS NULL ORDER BY created_at DESC, id DESC "
      "LIMIT 1",
      conversation_id);
  if (!newest) return std::nullopt;
  db.execute(kSetLeafLive, *newest, now_rfc3339(), conversation_id);
  return newest;
}

// ---- reading ----------------------------------------------------------------------------------

std::optional<models::Message> db::get_message(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  return get_live_message(*conn, id);
}

std::optional<std::string> db::resolve_active_leaf(const Database& db, std::string_view conversation_id) {
  auto conn = db.main().acquire();
  return app::resolve_active_leaf(*conn, conversation_id);
}

std::vector<models::Message> db::list_messages_by_conversation(const Database& db, std::string_view conversation_id,
                                                               std::optional<int64_t> limit,
                                                               const std::optional<MessageCursor>& before) {
  if (before && !limit) throw Error("list_messages_by_conversation: `before` requires `limit`");
  auto conn = db.main().acquire();
  const auto leaf = app::resolve_active_leaf(*conn, conversation_id);
  if (!leaf) return {};

  // Climbs one parent per step from the leaf, carrying each row along so that a step costs one
  // lookup; stops at a root, at the first tombstoned ancestor or at the depth bound. A step yields at
  // most one row, so the queue (ordered by depth to make that explicit) hands the rows out leaf
  // first, and a page of the newest messages stops the climb once it is full.
  static const std::string kPath = fmt::format(
      "WITH RECURSIVE chain(id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at, "
      "depth) AS ( SELECT id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at, 0 AS "
      "depth FROM messages WHERE id = ?1 UNION ALL SELECT m.id, m.conversation_id, m.parent_id, m.sender_type, "
      "m.sender_id, m.content, m.tokens, m.created_at, chain.depth + 1 FROM messages m JOIN chain ON m.id = "
      "chain.parent_id WHERE m.deleted_at IS NULL AND chain.depth < {} ORDER BY depth ) SELECT id, conversation_id, "
      "parent_id, sender_type, sender_id, content, tokens, created_at FROM chain",
      kMessagePathDepthBound);
  const size_t wanted = !limit ? std::numeric_limits<size_t>::max() : (*limit < 0 ? 0 : static_cast<size_t>(*limit));
  std::vector<models::Message> path;
  {
    auto st = conn->query(kPath, *leaf);
    while (path.size() < wanted && st.step()) {
      models::Message m = read_message_row(st);
      if (before && !(m.created_at < before->created_at || (m.created_at == before->created_at && m.id < before->id))) {
        continue;
      }
      path.push_back(std::move(m));
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<models::SiblingGroup> db::get_sibling_groups(const Database& db, std::string_view conversation_id) {
  auto conn = db.main().acquire();
  // Keyed by parent id, "" for the roots; std::map orders the keys byte by byte with "" first.
  std::map<std::string, std::vector<std::string>> groups;
  {
    auto st = conn->query(
        "SELECT parent_id, id FROM messages WHERE conversation_id = ? AND deleted_at IS NULL ORDER BY created_at ASC, "
        "id ASC",
        conversation_id);
    while (st.step()) {
      groups[st.get<std::optional<std::string>>(0).value_or("")].push_back(st.get<std::string>(1));
    }
  }
  std::vector<models::SiblingGroup> out;
  for (auto& [parent, ids] : groups) {
    if (ids.size() < 2) continue;
    models::SiblingGroup g;
    if (!parent.empty()) g.parent_id = parent;
    g.message_ids = std::move(ids);
    out.push_back(std::move(g));
  }
  return out;
}

// ---- writing ----------------------------------------------------------------------------------

models::Message db::create_message(const Database& db, const models::CreateMessageRequest& req) {
  return create_message_with_id(db, uuid_v7(), req);
}

models::Message db::create_message_with_id(const Database& db, std::string_view id,
                                           const models::CreateMessageRequest& req,
                                           const std::function<void(sqlite::Connection&)>& along) {
  db_log::info("🔒 [conn] Creating message...");
  // The chat path lets the client choose the id; only the canonical form every row uses is taken.
  if (!is_canonical_uuid(id) || std::any_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'F'; })) {
    throw Error::format("Invalid message id: {}", id);
  }
  const std::string now = now_rfc3339();
  const std::string label = conversation_label(req);
  db_log::info("💾 [conn] Executing INSERT for message (conversation_id: {})", label);

  auto conn = db.main().acquire();
  // The row, its search entry and the conversation's leaf are one commit: a send waits for one commit
  // instead of three, and a failure part way leaves no message that the tree or the search misses.
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  const bool has_conversation = req.conversation_id && !req.conversation_id->empty();
  if (has_conversation) {
    // A tombstoned conversation takes no new messages (its messages are tombstones too).
    const auto live = conn->query_value<int64_t>("SELECT 1 FROM conversations WHERE id = ? AND deleted_at IS NULL",
                                                 *req.conversation_id);
    if (!live) throw Error::format("Conversation not found: {}", *req.conversation_id);
  }

  std::optional<std::string> parent;
  if (!req.parent_id) {
    if (req.conversation_id) parent = app::resolve_active_leaf(*conn, *req.conversation_id);
  } else if (!req.parent_id->empty()) {
    bool ok = false;
    {
      auto st = conn->query("SELECT conversation_id FROM messages WHERE id = ? AND deleted_at IS NULL", *req.parent_id);
      if (st.step()) ok = st.get<std::optional<std::string>>(0) == req.conversation_id;
    }
    if (!ok) throw Error::format("Parent message {} is not a live message of conversation {}", *req.parent_id, label);
    parent = *req.parent_id;
  }

  conn->execute(
      "INSERT INTO messages (id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, req.conversation_id, parent, req.sender_type, req.sender_id, req.content, req.tokens, now, now);
  insert_fts_row(*conn, id, req.conversation_id.value_or(""), req.content);
  if (has_conversation) {
    conn->execute(kSetLeafLive, id, now, *req.conversation_id);
  }
  if (along) along(*conn);
  db_log::info("✅ [conn] INSERT completed");
  db_log::info("🔍 [conn] Retrieving created message...");
  auto created = get_live_message(*conn, id);
  db_log::info("✅ [conn] Message retrieved: {}", created.has_value());
  if (!created) throw Error("Failed to retrieve created message");
  tx.commit();
  return std::move(*created);
}

models::Message db::set_active_message(const Database& db, std::string_view conversation_id,
                                       std::string_view message_id) {
  auto conn = db.main().acquire();
  const auto message = get_live_message(*conn, message_id);
  if (!message) throw Error::format("Message not found: {}", message_id);
  if (message->conversation_id != std::optional<std::string>(conversation_id)) {
    throw Error::format("Message {} does not belong to conversation {}", message_id, conversation_id);
  }
  // Greedy descent: the newest live child at each level. The visited set only ends a loop in damaged
  // parent links.
  std::string current = message->id;
  std::unordered_set<std::string> visited{current};
  for (;;) {
    const auto child = conn->query_value<std::string>(
        "SELECT id FROM messages WHERE parent_id = ? AND conversation_id = ? AND deleted_at IS NULL "
        "ORDER BY created_at DESC, id DESC LIMIT 1",
        current, conversation_id);
    if (!child || !visited.insert(*child).second) break;
    current = *child;
  }
  conn->execute(kSetLeafLive, current, now_rfc3339(), conversation_id);
  auto leaf = get_live_message(*conn, current);
  if (!leaf) throw Error::format("Active leaf vanished: {}", current);
  return std::move(*leaf);
}

// ---- deleting and rewinding -------------------------------------------------------------------

namespace {

std::optional<std::string> nearest_live_ancestor_on(sqlite::Connection& db, std::optional<std::string> current) {
  std::unordered_set<std::string> visited;
  while (current) {
    if (!visited.insert(*current).second) return std::nullopt;
    // A failing read counts as "not live" and the walk goes on: the leaf is repaired at its next use.
    try {
      if (db.query_value<int64_t>("SELECT 1 FROM messages WHERE id = ? AND deleted_at IS NULL", *current)) {
        return current;
      }
    } catch (const Error&) {
    }
    try {
      auto st = db.query("SELECT parent_id FROM messages WHERE id = ?", *current);
      if (!st.step()) return std::nullopt;
      current = st.get<std::optional<std::string>>(0);
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> db::nearest_live_ancestor(const Database& db, const std::optional<std::string>& start) {
  auto conn = db.main().acquire();
  return nearest_live_ancestor_on(*conn, start);
}

void db::delete_messages_from(const Database& db, std::string_view conversation_id, std::string_view message_id) {
  auto conn = db.main().acquire();
  // The checks, the index rows, the children, the subtree and the leaf go together or not at all: a
  // half-done delete would leave hits for gone messages or a leaf inside the removed branch.
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  const auto message = get_live_message(*conn, message_id);
  if (!message) throw Error::format("Message not found: {}", message_id);
  if (message->conversation_id != std::optional<std::string>(conversation_id)) {
    throw Error::format("Message {} does not belong to conversation {}", message_id, conversation_id);
  }
  delete_fts_rows_where(*conn, kSubtreeIndexRows, message_id);
  tombstone_children_of_messages(*conn, kSubtreeCondition, {std::string(message_id)});
  const std::string now = now_rfc3339();
  conn->execute(tombstone_update("messages", kLiveSubtreeCondition), now, message_id);

  std::optional<std::string> leaf;
  {
    auto st =
        conn->query("SELECT active_message_id FROM conversations WHERE id = ? AND deleted_at IS NULL", conversation_id);
    if (st.step()) leaf = st.get<std::optional<std::string>>(0);
  }
  bool leaf_removed = false;
  if (leaf) {
    try {
      leaf_removed = conn->query_value<int64_t>(kLeafInSubtree, message_id, *leaf).value_or(0) != 0;
    } catch (const Error&) {
      // The leaf stays; a stale leaf is repaired at its next read.
    }
  }
  if (leaf_removed) {
    const auto ancestor = nearest_live_ancestor_on(*conn, message->parent_id);
    conn->execute(kSetLeafLive, ancestor, now, conversation_id);
  }
  tx.commit();
}

void db::delete_messages_in_conversation(const Database& db, std::string_view conversation_id) {
  auto conn = db.main().acquire();
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  delete_fts_rows_where(*conn, "SELECT rowid FROM messages_fts WHERE conversation_id = ?", conversation_id);
  tombstone_children_of_messages(*conn, "conversation_id = ?", {std::string(conversation_id)});
  const std::string now = now_rfc3339();
  conn->execute(tombstone_update("messages", "conversation_id = ?2 AND deleted_at IS NULL"), now, conversation_id);
  conn->execute("UPDATE conversations SET active_message_id = NULL, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
                now, conversation_id);
  tx.commit();
}

void db::rewind_active_to(const Database& db, std::string_view conversation_id, std::string_view message_id) {
  db.main().execute(kSetLeafLive, message_id, now_rfc3339(), conversation_id);
}

}  // namespace lumadrift::app
