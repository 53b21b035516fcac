// Conversation participants, their summary, and the look-ups of conversations that use a
// participant, a parameter preset or a stored prompt.

#include "app/src/db/participants.h"

#include <algorithm>

#include "app/src/db/database.h"
#include "app/src/db/soft_delete.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace {

// A macro rather than a constant, because only adjacent string literals can be joined at compile
// time. The text ends inside its WHERE clause with a trailing space, so users continue with "AND
// ...". Both statements thereby share one column list and the filter on deleted rows.
#define LD_PARTICIPANT_SELECT                                                                                      \
  "SELECT id, conversation_id, participant_type, participant_id, display_name, role, status, joined_at, left_at, " \
  "last_read_at, metadata FROM conversation_participants WHERE conversation_participants.deleted_at IS NULL "

constexpr std::string_view kListParticipants = LD_PARTICIPANT_SELECT "AND conversation_id = ? ORDER BY joined_at";
// Used to read a new row back by its id.
constexpr std::string_view kGetParticipant = LD_PARTICIPANT_SELECT "AND id = ?";

#undef LD_PARTICIPANT_SELECT

// Looks columns up by name, so each name used here must stay in the shared select list. Columns
// that may be NULL are read as optionals; the others are expected to hold a value.
models::ConversationParticipant read_participant_row(const sqlite::Statement& row) {
  models::ConversationParticipant p;
  p.id = row.get<std::string>("id");
  p.conversation_id = row.get<std::string>("conversation_id");
  p.participant_type = row.get<std::string>("participant_type");
  p.participant_id = row.get<std::optional<std::string>>("participant_id");
  p.display_name = row.get<std::optional<std::string>>("display_name");
  p.role = row.get<std::string>("role");
  p.status = row.get<std::string>("status");
  p.joined_at = row.get<std::string>("joined_at");
  p.left_at = row.get<std::optional<std::string>>("left_at");
  p.last_read_at = row.get<std::optional<std::string>>("last_read_at");
  p.metadata = row.get<std::optional<std::string>>("metadata");
  return p;
}

// Turns the caller's limit into one from 1 to 50: none gives 50, 1000 gives 50, 3 stays 3, and 0
// or -5 gives 1. The lower bound matters because SQLite takes a negative LIMIT as no limit at all.
int64_t lookup_limit(std::optional<int64_t> limit) {
  // The type is spelled out because the literal 1 is an int and would clash with the 64-bit values
  // in template deduction.
  return std::clamp<int64_t>(limit.value_or(kConversationLookupLimit), 1, kConversationLookupLimit);
}

// Steps the statement to its end. It must already have its parameters bound and yield a column
// called "id".
std::vector<std::string> read_ids(sqlite::Statement& st) {
  std::vector<std::string> ids;
  while (st.step()) ids.push_back(st.get<std::string>("id"));
  return ids;
}

}  // namespace

// Works on a connection the caller already holds, which lets it take part in that caller's
// transaction; the db version below borrows one from the pool instead. A conversation that is
// unknown or has nobody in it gives an empty list.
std::vector<models::ConversationParticipant> list_participants(sqlite::Connection& db,
                                                               std::string_view conversation_id) {
  auto st = db.query(kListParticipants, conversation_id);
  std::vector<models::ConversationParticipant> out;
  while (st.step()) out.push_back(read_participant_row(st));
  return out;
}

// Makes no checks of its own: a repeated participant or an unknown conversation is turned down by
// the table's constraints, and the error leaves through the insert before anything is read back.
// Role and status are fixed in the SQL, and columns not named there keep their defaults.
models::ConversationParticipant add_participant(sqlite::Connection& db,
                                                const models::CreateConversationParticipantRequest& req) {
  const std::string id = uuid_v7();
  // One stamp serves both joined_at and updated_at, so they are equal on a new row.
  const std::string now = now_rfc3339();
  db.execute(
      "INSERT INTO conversation_participants (id, conversation_id, participant_type, participant_id, display_name, "
      "role, status, joined_at, updated_at) VALUES (?, ?, ?, ?, ?, 'member', 'active', ?, ?)",
      id, req.conversation_id, req.participant_type, req.participant_id, req.display_name, now, now);
  // Reading the row back returns what the table holds, including columns the insert did not set.
  auto st = db.query(kGetParticipant, id);
  if (!st.step()) throw Error("Failed to retrieve created participant");
  return read_participant_row(st);
}

std::vector<models::ConversationParticipant> db::list_conversation_participants(const Database& db,
                                                                                std::string_view conversation_id) {
  auto conn = db.main().acquire();
  return list_participants(*conn, conversation_id);
}

models::ConversationParticipant db::add_conversation_participant(
    const Database& db, const models::CreateConversationParticipantRequest& req) {
  auto conn = db.main().acquire();
  return add_participant(*conn, req);
}

// The stamp binds to ?1 and the id to ?2, so the argument order must match the numbering. An id
// that is unknown or already deleted matches no row, which makes a repeated call harmless and
// keeps the first deletion's stamp.
void db::remove_conversation_participant(const Database& db, std::string_view id) {
  db.main().execute(tombstone_update("conversation_participants", "id = ?2 AND deleted_at IS NULL"), now_rfc3339(), id);
}

// Builds the participant list for display, without the current user. The three LEFT JOINs are each
// tied to a participant type, so a row can match only its own kind of source, and the name is the
// first one present: the participant's own, then user, assistant, model, then 'Unknown'. An
// assistant id with no row therefore shows as 'Unknown' with avatar type 'text'.
std::vector<models::ParticipantSummary> db::get_conversation_participant_summary(const Database& db,
                                                                                 std::string_view conversation_id,
                                                                                 std::string_view current_user_id) {
  // Declared before the statement so that it is destroyed after it; the statement must not outlive
  // its connection.
  auto conn = db.main().acquire();
  // The test a.deleted_at IS NULL also holds when no assistant was joined, so users, models and
  // missing assistants pass and just tombstoned assistants drop out. The last condition is NULL
  // for a user row without an id, which removes that row; for a model without an id it is true,
  // since the type comparison is already false.
  auto st = conn->query(
      "SELECT DISTINCT cp.participant_type, cp.participant_id, COALESCE(cp.display_name, u.display_name, a.name, "
      "m.name, 'Unknown') as display_name, COALESCE( CASE cp.participant_type WHEN 'user' THEN u.avatar_type WHEN "
      "'assistant' THEN a.avatar_type ELSE 'text' END, 'text' ) as avatar_type, CASE cp.participant_type WHEN 'user' "
      "THEN u.avatar_bg WHEN 'assistant' THEN a.avatar_bg ELSE NULL END as avatar_bg, CASE cp.participant_type WHEN "
      "'user' THEN u.avatar_text WHEN 'assistant' THEN a.avatar_text ELSE NULL END as avatar_text, CASE "
      "cp.participant_type WHEN 'user' THEN u.avatar_image_path WHEN 'assistant' THEN a.avatar_image_path ELSE NULL "
      "END as avatar_image_path, CASE cp.participant_type WHEN 'user' THEN u.avatar_image_url WHEN 'assistant' THEN "
      "a.avatar_image_url ELSE NULL END as avatar_image_url FROM conversation_participants cp LEFT JOIN users u ON "
      "cp.participant_type = 'user' AND cp.participant_id = u.id LEFT JOIN assistants a ON cp.participant_type = "
      "'assistant' AND cp.participant_id = a.id LEFT JOIN models m ON cp.participant_type = 'model' AND "
      "cp.participant_id = m.id WHERE cp.deleted_at IS NULL AND a.deleted_at IS NULL AND cp.conversation_id = ? AND "
      "cp.status = 'active' AND NOT (cp.participant_type = 'user' AND cp.participant_id = ?) ORDER BY cp.joined_at",
      conversation_id, current_user_id);
  std::vector<models::ParticipantSummary> out;
  while (st.step()) {
    models::ParticipantSummary s;
    s.participant_type = st.get<std::string>("participant_type");
    s.participant_id = st.get<std::optional<std::string>>("participant_id");
    // Name and avatar type are read as plain strings because their COALESCE ends in a constant and
    // cannot be NULL. The remaining avatar fields have no fallback and stay optional.
    s.display_name = st.get<std::string>("display_name");
    s.avatar_type = st.get<std::string>("avatar_type");
    s.avatar_bg = st.get<std::optional<std::string>>("avatar_bg");
    s.avatar_text = st.get<std::optional<std::string>>("avatar_text");
    s.avatar_image_path = st.get<std::optional<std::string>>("avatar_image_path");
    s.avatar_image_url = st.get<std::optional<std::string>>("avatar_image_url");
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> db::list_conversation_ids_by_participant(const Database& db, std::string_view participant_type,
                                                                  std::string_view participant_id,
                                                                  std::optional<int64_t> limit) {
  auto conn = db.main().acquire();
  // EXISTS yields a conversation once however many of its participant rows match, where a join
  // would repeat it. Just deletion is tested on the participant, not its status. The id breaks
  // ties between equal updated_at values, so the cut made by LIMIT is stable.
  auto st = conn->query(
      "SELECT c.id FROM conversations c WHERE c.deleted_at IS NULL AND EXISTS ( SELECT 1 FROM "
      "conversation_participants cp WHERE cp.conversation_id = c.id AND cp.deleted_at IS NULL AND "
      "cp.participant_type = ? AND cp.participant_id = ? ) ORDER BY c.updated_at DESC, c.id DESC LIMIT ?",
      participant_type, participant_id, lookup_limit(limit));
  return read_ids(st);
}

// Finds conversations whose settings actually apply the preset. A selected_preset_id can stay
// stored while provider defaults or custom parameters are switched on; such a conversation is left
// out, as both flags must be 0.
std::vector<std::string> db::list_conversation_ids_by_preset(const Database& db, std::string_view preset_id,
                                                             std::optional<int64_t> limit) {
  auto conn = db.main().acquire();
  auto st = conn->query(
      "SELECT c.id FROM conversations c JOIN conversation_settings s ON s.conversation_id = c.id AND s.deleted_at IS "
      "NULL WHERE c.deleted_at IS NULL AND s.selected_preset_id = ?1 AND s.use_provider_defaults = 0 AND "
      "s.use_custom_parameters = 0 ORDER BY c.updated_at DESC, c.id DESC LIMIT ?2",
      preset_id, lookup_limit(limit));
  return read_ids(st);
}

// A prompt counts as used when it is selected as system or user prompt and the mode of that same
// slot is 'existing'. An id left over under another mode is ignored.
std::vector<std::string> db::list_conversation_ids_by_prompt(const Database& db, std::string_view prompt_id,
                                                             std::optional<int64_t> limit) {
  auto conn = db.main().acquire();
  // Numbered parameters let ?1 stand in both halves while being bound once. The brackets around
  // the OR keep the deletion filter in force for both, and a conversation using the prompt in both
  // slots still gives one row per settings row.
  auto st = conn->query(
      "SELECT c.id FROM conversations c JOIN conversation_settings s ON s.conversation_id = c.id AND s.deleted_at IS "
      "NULL WHERE c.deleted_at IS NULL AND ((s.system_prompt_mode = 'existing' AND s.selected_system_prompt_id = ?1) "
      "OR (s.user_prompt_mode = 'existing' AND s.selected_user_prompt_id = ?1)) ORDER BY c.updated_at DESC, c.id DESC "
      "LIMIT ?2",
      prompt_id, lookup_limit(limit));
  return read_ids(st);
}

}  // namespace lumadrift::app
