#pragma once
// The message tree of a conversation: each message names its parent (none for a root) and the
// conversation row names one message as its active leaf. The path from the root down to that leaf is
// the branch the user sees and the next turn continues.
//
// The store operations (namespace db) live in messages.cpp; the connection-level pieces are shared
// with the fork, which copies a path, and with the search, which maps message rows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/message.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// Depth bound of the walk from the active leaf up to the root, so that damaged parent links that
// form a loop cannot keep the path statement running.
inline constexpr int kMessagePathDepthBound = 100000;

// A page cursor over the active path: the (created_at, id) of the oldest message the caller holds.
struct MessageCursor {
  std::string created_at;
  std::string id;
};

// A message row selected with "id, conversation_id, parent_id, sender_type, sender_id, content,
// tokens, created_at" (any order; columns are taken by name).
models::Message read_message_row(const sqlite::Statement& row);

// One live message, or nullopt.
std::optional<models::Message> get_live_message(sqlite::Connection& db, std::string_view id);

// The conversation's active leaf; a stored leaf that is missing, tombstoned or of another
// conversation is replaced by the conversation's newest live message (and stored). nullopt when the
// conversation has no live message. Database errors are thrown, never read as "no leaf".
std::optional<std::string> resolve_active_leaf(sqlite::Connection& db, std::string_view conversation_id);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// A new message under `req.parent_id` (empty: a root; absent: the conversation's active leaf),
// indexed for search and made the conversation's active leaf. The id given to
// create_message_with_id must be a canonical lower-case UUID.
models::Message create_message(const Database& db, const models::CreateMessageRequest& req);
// `along` writes what goes with the message on its connection, in its commit: a send that writes
// its message and what comes with it waits for one commit, not one for each.
models::Message create_message_with_id(const Database& db, std::string_view id, const models::CreateMessageRequest& req,
                                       const std::function<void(sqlite::Connection&)>& along = nullptr);

// Makes the branch through the message active, continuing down to its newest descendants.
models::Message set_active_message(const Database& db, std::string_view conversation_id, std::string_view message_id);
std::optional<models::Message> get_message(const Database& db, std::string_view id);

// The active leaf, repaired when stale; nullopt when the conversation has no live message.
std::optional<std::string> resolve_active_leaf(const Database& db, std::string_view conversation_id);

// The active path, root first; `before` keeps the messages older than the cursor, `limit` the last n.
std::vector<models::Message> list_messages_by_conversation(const Database& db, std::string_view conversation_id,
                                                           std::optional<int64_t> limit,
                                                           const std::optional<MessageCursor>& before);

// Parents with more than one live child (roots first, then by parent id).
std::vector<models::SiblingGroup> get_sibling_groups(const Database& db, std::string_view conversation_id);

// Tombstones the message and its subtree with their child rows; the leaf moves up if it was inside.
void delete_messages_from(const Database& db, std::string_view conversation_id, std::string_view message_id);
void delete_messages_in_conversation(const Database& db, std::string_view conversation_id);
void rewind_active_to(const Database& db, std::string_view conversation_id, std::string_view message_id);
std::optional<std::string> nearest_live_ancestor(const Database& db, const std::optional<std::string>& start);

}  // namespace lumadrift::app::db
