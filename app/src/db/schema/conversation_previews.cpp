#include "app/src/db/schema/conversation_previews.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/sqlite/connection.h"

namespace lumadrift::app {

namespace {

constexpr std::string_view kCreateTable = R"(CREATE TABLE IF NOT EXISTS conversation_previews (
    conversation_id TEXT PRIMARY KEY,
    content TEXT NOT NULL
))";

// Sets the row of conversation `id` (an expression of the trigger) from its active message: the
// message's content when it is live and of this conversation, else no row. Two seeks, never a
// search through the conversation's messages.
std::string refresh(std::string_view id) {
  return fmt::format(
      "DELETE FROM conversation_previews WHERE conversation_id = {0}; "
      "INSERT INTO conversation_previews (conversation_id, content) SELECT c.id, a.content FROM conversations c "
      "JOIN messages a ON a.id = c.active_message_id AND a.conversation_id = c.id AND a.deleted_at IS NULL "
      "WHERE c.id = {0};",
      id);
}

// Whether message `row` (NEW or OLD) is the active message of the conversation it names.
std::string is_active(std::string_view row) {
  return fmt::format("{0}.id = (SELECT active_message_id FROM conversations WHERE id = {0}.conversation_id)", row);
}

// A message that is no conversation's active message, before or after the change, changes no row:
// a row stands for a live active message, and a conversation without one has none.
std::string triggers() {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS conversation_previews_conversation_insert AFTER INSERT ON conversations "
      "BEGIN {0} END;"
      "CREATE TRIGGER IF NOT EXISTS conversation_previews_conversation_update AFTER UPDATE OF id, active_message_id "
      "ON conversations BEGIN DELETE FROM conversation_previews WHERE conversation_id = OLD.id; {0} END;"
      "CREATE TRIGGER IF NOT EXISTS conversation_previews_conversation_delete AFTER DELETE ON conversations "
      "BEGIN DELETE FROM conversation_previews WHERE conversation_id = OLD.id; END;"
      "CREATE TRIGGER IF NOT EXISTS conversation_previews_message_insert AFTER INSERT ON messages WHEN {1} "
      "BEGIN {2} END;"
      "CREATE TRIGGER IF NOT EXISTS conversation_previews_message_update AFTER UPDATE OF id, conversation_id, "
      "content, deleted_at ON messages WHEN {3} OR {1} BEGIN {4} {2} END;"
      "CREATE TRIGGER IF NOT EXISTS conversation_previews_message_delete AFTER DELETE ON messages WHEN {3} "
      "BEGIN {4} END;",
      refresh("NEW.id"), is_active("NEW"), refresh("NEW.conversation_id"), is_active("OLD"),
      refresh("OLD.conversation_id"));
}

}  // namespace

void create_conversation_previews(sqlite::Connection& db) {
  db.exec(kCreateTable);
  db.exec(triggers());
  db.exec(
      "INSERT OR IGNORE INTO conversation_previews (conversation_id, content) SELECT c.id, a.content FROM "
      "conversations c JOIN messages a ON a.id = c.active_message_id AND a.conversation_id = c.id AND "
      "a.deleted_at IS NULL");
}

}  // namespace lumadrift::app
