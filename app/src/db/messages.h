#pragma once
// The message tree of a conversation: each message names its parent (none for a root) and the
// conversation row names one message as its active leaf. The path from the root down to that leaf is
// the branch the user sees and the next turn continues.
//
// The `Database` methods live in messages.cpp; these connection-level pieces are shared with the
// fork, which copies a path, and with the search, which maps message rows.

#include <optional>
#include <string>
#include <string_view>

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
