// Conversation settings: effective read (row or computed defaults), merge-and-upsert update, reset of
// the tool and skill lists to the global enables, removal, and the conversation's active preset.

#include "app/src/db/conversation_settings.h"

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/parameter_presets.h"
#include "app/src/db/soft_delete.h"
#include "app/src/models/provider.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

using models::PermissionMode;
using models::PromptMode;

// row_to_conversation_settings fetches these columns by name, so a column read there must be
// listed here too. The deleted_at test makes a tombstoned row look like no row, which sends the
// caller to the computed defaults.
constexpr std::string_view kSelectSettings =
    "SELECT conversation_id, use_provider_defaults, use_custom_parameters, parameter_overrides, "
    "context_message_count, selected_preset_id, system_prompt_mode, selected_system_prompt_id, custom_system_prompt, "
    "user_prompt_mode, selected_user_prompt_id, custom_user_prompt, enabled_mcp_server_ids, enabled_skill_ids, "
    "working_directory, permission_mode FROM conversation_settings WHERE conversation_id = ? AND deleted_at IS NULL";

// Matching is exact and case-sensitive. Unknown text becomes None instead of an error, so a stored
// 'EXISTING' turns the prompt off while 'existing' selects it.
PromptMode prompt_mode_from_text(std::string_view text) {
  if (text == "existing") return PromptMode::Existing;
  if (text == "custom") return PromptMode::Custom;
  return PromptMode::None;
}

// Unknown text gives nullopt and not Ask, because the choice of fallback belongs to the caller,
// which may hold a different global default.
std::optional<PermissionMode> permission_mode_from_text(std::string_view text) {
  if (text == "ask") return PermissionMode::Ask;
  if (text == "auto") return PermissionMode::Auto;
  if (text == "yolo") return PermissionMode::Yolo;
  return std::nullopt;
}

// Stored JSON that does not read as its record is treated as empty: the row stays usable.
models::ModelParameterOverrides read_overrides(const std::optional<std::string>& text) {
  // A NULL column and an unreadable one end the same way, as an empty record. One bad value drops
  // the whole record: {"temperature":"hot"} reads as {}.
  if (!text) return {};
  try {
    return models::read_json_text<models::ModelParameterOverrides>(*text);
  } catch (const Error&) {
    return {};
  }
}

// The list is read whole or not at all: ["a", 2] gives an empty list, not ["a"], because the
// number makes the conversion throw.
std::vector<std::string> read_id_list(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return models::read_json_text<std::vector<std::string>>(*text);
  } catch (const Error&) {
    return {};
  }
}

// Works on the caller's connection, so an update can read the default inside its own open
// transaction instead of taking a second connection from the pool.
PermissionMode default_permission_mode_on(sqlite::Connection& db) {
  try {
    const auto value =
        db.query_value<std::string>("SELECT value FROM settings WHERE key = ?", kDefaultPermissionModeKey);
    // Compared as optionals, so an empty result equals neither text and falls through to Ask, as
    // does any other spelling.
    if (value == std::optional<std::string>("auto")) return PermissionMode::Auto;
    if (value == std::optional<std::string>("yolo")) return PermissionMode::Yolo;
    return PermissionMode::Ask;
  } catch (const Error& e) {
    // A failed read is logged and answered with Ask, so settings can still be built when the
    // global default cannot be fetched.
    db_log::warn("default_permission_mode unreadable: {}", e.message());
    return PermissionMode::Ask;
  }
}

// A three-state request field: not given keeps, cleared empties, set replaces.
template <typename T>
void apply(std::optional<T>& field, const std::optional<std::optional<T>>& change) {
  // The outer optional says whether the request mentions the field, the inner one carries the new
  // value. Assigning an engaged outer with an empty inner therefore clears the field, while an
  // empty outer leaves it alone.
  if (change) field = *change;
}
template <typename T>
void apply(T& field, const std::optional<T>& change) {
  // For fields that cannot be empty there are just two cases, keep or replace. When both overloads
  // fit, the one above wins as the more specialized template.
  if (change) field = *change;
}

}  // namespace

std::vector<std::string> globally_enabled_tool_ids(sqlite::Connection& db) {
  std::vector<std::string> ids;
  // Two queries keep "mcp" ahead of "builtin", which an ascending sort on type would reverse. With
  // mcp tools from January and February and a builtin from January, the result is February mcp,
  // January mcp, builtin.
  for (std::string_view type : {"mcp", "builtin"}) {
    auto st = db.query("SELECT id FROM tools WHERE type = ? AND is_enabled = 1 ORDER BY created_at DESC", type);
    while (st.step()) ids.push_back(st.get<std::string>(0));
  }
  return ids;
}

std::vector<std::string> globally_enabled_skill_ids(sqlite::Connection& db) {
  std::vector<std::string> ids;
  // The flag is selected and tested in the loop, not in the WHERE clause: is_enabled = 1 would
  // silently drop rows whose flag is NULL.
  auto st = db.query("SELECT id, is_enabled FROM skills WHERE skills.deleted_at IS NULL ORDER BY source ASC, name ASC");
  while (st.step()) {
    // A NULL flag reads as enabled.
    if (st.get<std::optional<bool>>(1).value_or(true)) ids.push_back(st.get<std::string>(0));
  }
  return ids;
}

// The statement must already stand on a row, and its query must return the columns named here.
// Damaged JSON and unknown mode texts are absorbed by the helpers above, so they do not make the
// conversation unreadable.
models::ConversationSettings db::row_to_conversation_settings(const sqlite::Statement& row, PermissionMode fallback) {
  models::ConversationSettings s;
  s.conversation_id = row.get<std::string>("conversation_id");
  s.use_provider_defaults = row.get<bool>("use_provider_defaults");
  s.use_custom_parameters = row.get<bool>("use_custom_parameters");
  s.parameter_overrides = read_overrides(row.get<std::optional<std::string>>("parameter_overrides"));
  s.context_message_count = row.get<std::optional<int32_t>>("context_message_count");
  s.selected_preset_id = row.get<std::optional<std::string>>("selected_preset_id");
  s.system_prompt_mode = prompt_mode_from_text(row.get<std::string>("system_prompt_mode"));
  s.selected_system_prompt_id = row.get<std::optional<std::string>>("selected_system_prompt_id");
  s.custom_system_prompt = row.get<std::optional<std::string>>("custom_system_prompt");
  s.user_prompt_mode = prompt_mode_from_text(row.get<std::string>("user_prompt_mode"));
  s.selected_user_prompt_id = row.get<std::optional<std::string>>("selected_user_prompt_id");
  s.custom_user_prompt = row.get<std::optional<std::string>>("custom_user_prompt");
  s.enabled_mcp_server_ids = read_id_list(row.get<std::optional<std::string>>("enabled_mcp_server_ids"));
  s.enabled_skill_ids = read_id_list(row.get<std::optional<std::string>>("enabled_skill_ids"));
  s.working_directory = row.get<std::optional<std::string>>("working_directory");
  const auto mode = row.get<std::optional<std::string>>("permission_mode");
  // A NULL and an unrecognised text both take the fallback. With a fallback of Auto, NULL gives
  // Auto, "yolo" gives Yolo and "YOLO" gives Auto.
  s.permission_mode = (mode ? permission_mode_from_text(*mode) : std::nullopt).value_or(fallback);
  return s;
}

models::ConversationSettings effective_conversation_settings(sqlite::Connection& db, std::string_view conversation_id) {
  std::optional<models::ConversationSettings> stored;
  // Read before the settings query is opened, since both outcomes need it: the row as a substitute
  // for a missing mode, the defaults as the mode itself.
  const PermissionMode fallback = default_permission_mode_on(db);
  {
    // The block ends the statement's life before the queries for the global lists run on the same
    // connection.
    auto st = db.query(kSelectSettings, conversation_id);
    if (st.step()) stored = db::row_to_conversation_settings(st, fallback);
  }
  // The move is needed to avoid a copy: *stored is not a plain local name, so the return would not
  // move it by itself.
  if (stored) return std::move(*stored);
  // These defaults are returned without being stored. Until a first update writes a row, each read
  // computes them again and so follows later changes to the global enables and permission mode.
  models::ConversationSettings s;
  s.conversation_id = std::string(conversation_id);
  s.use_provider_defaults = true;
  s.use_custom_parameters = false;
  s.system_prompt_mode = PromptMode::None;
  s.user_prompt_mode = PromptMode::None;
  s.enabled_mcp_server_ids = globally_enabled_tool_ids(db);
  s.enabled_skill_ids = globally_enabled_skill_ids(db);
  s.permission_mode = fallback;
  return s;
}

// Takes a complete record: on conflict the stored values are replaced, so a half-filled struct
// would wipe the remaining fields. Use update_conversation_settings for partial changes.
void upsert_conversation_settings(sqlite::Connection& db, const models::ConversationSettings& s) {
  // The conflict also fires on a tombstoned row, which still holds the conversation_id; setting
  // deleted_at to NULL brings it back, and the other assignments leave none of its old settings
  // behind. The 17 bound values must stay in the order of the column list, ending with updated_at.
  db.execute(
      "INSERT INTO conversation_settings ( conversation_id, use_provider_defaults, use_custom_parameters, "
      "parameter_overrides, context_message_count, selected_preset_id, system_prompt_mode, selected_system_prompt_id, "
      "custom_system_prompt, user_prompt_mode, selected_user_prompt_id, custom_user_prompt, enabled_mcp_server_ids, "
      "enabled_skill_ids, working_directory, permission_mode, updated_at ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?) ON CONFLICT(conversation_id) DO UPDATE SET deleted_at = NULL, use_provider_defaults = "
      "excluded.use_provider_defaults, use_custom_parameters = excluded.use_custom_parameters, parameter_overrides = "
      "excluded.parameter_overrides, context_message_count = excluded.context_message_count, selected_preset_id = "
      "excluded.selected_preset_id, system_prompt_mode = excluded.system_prompt_mode, selected_system_prompt_id = "
      "excluded.selected_system_prompt_id, custom_system_prompt = excluded.custom_system_prompt, user_prompt_mode = "
      "excluded.user_prompt_mode, selected_user_prompt_id = excluded.selected_user_prompt_id, custom_user_prompt = "
      "excluded.custom_user_prompt, enabled_mcp_server_ids = excluded.enabled_mcp_server_ids, enabled_skill_ids = "
      "excluded.enabled_skill_ids, working_directory = excluded.working_directory, permission_mode = "
      "excluded.permission_mode, updated_at = excluded.updated_at",
      s.conversation_id, s.use_provider_defaults, s.use_custom_parameters, models::to_json(s.parameter_overrides),
      s.context_message_count, s.selected_preset_id, models::enum_name(s.system_prompt_mode),
      s.selected_system_prompt_id, s.custom_system_prompt, models::enum_name(s.user_prompt_mode),
      s.selected_user_prompt_id, s.custom_user_prompt, models::to_json(s.enabled_mcp_server_ids),
      models::to_json(s.enabled_skill_ids), s.working_directory, models::enum_name(s.permission_mode), now_rfc3339());
}

models::PermissionMode db::default_permission_mode(const Database& db) {
  try {
    // Taking the connection is inside the try as well, so an Error raised there also ends as Ask
    // instead of reaching the caller.
    auto conn = db.main().acquire();
    return default_permission_mode_on(*conn);
  } catch (const Error& e) {
    db_log::warn("default_permission_mode unreadable: {}", e.message());
    return PermissionMode::Ask;
  }
}

models::ConversationSettings db::get_conversation_settings(const Database& db, std::string_view conversation_id) {
  auto conn = db.main().acquire();
  return effective_conversation_settings(*conn, conversation_id);
}

models::ConversationSettings db::update_conversation_settings(const Database& db, std::string_view conversation_id,
                                                              const models::UpdateConversationSettingsRequest& req) {
  auto conn = db.main().acquire();
  // Read, merge and write in one transaction, so two overlapping updates cannot lose each other's
  // fields; IMMEDIATE takes the write lock before the read.
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  // Without a live row this yields the computed defaults, and the upsert below stores them in
  // full. A first update that changes one field thus also fixes the current tool list, skill list
  // and permission mode for this conversation.
  models::ConversationSettings s = effective_conversation_settings(*conn, conversation_id);
  apply(s.use_provider_defaults, req.use_provider_defaults);
  apply(s.use_custom_parameters, req.use_custom_parameters);
  // The record is replaced as a whole, not merged parameter by parameter: sending just a
  // temperature drops a stored max_tokens. The two id lists below behave the same way.
  apply(s.parameter_overrides, req.parameter_overrides);
  apply(s.context_message_count, req.context_message_count);
  apply(s.selected_preset_id, req.selected_preset_id);
  apply(s.system_prompt_mode, req.system_prompt_mode);
  apply(s.selected_system_prompt_id, req.selected_system_prompt_id);
  apply(s.custom_system_prompt, req.custom_system_prompt);
  apply(s.user_prompt_mode, req.user_prompt_mode);
  apply(s.selected_user_prompt_id, req.selected_user_prompt_id);
  apply(s.custom_user_prompt, req.custom_user_prompt);
  apply(s.enabled_mcp_server_ids, req.enabled_mcp_server_ids);
  apply(s.enabled_skill_ids, req.enabled_skill_ids);
  apply(s.working_directory, req.working_directory);
  apply(s.permission_mode, req.permission_mode);
  upsert_conversation_settings(*conn, s);
  // Read back before the commit, so the caller gets what the row now says and no other writer can
  // change it in between.
  auto stored = effective_conversation_settings(*conn, conversation_id);
  tx.commit();
  return stored;
}

models::ConversationSettings db::reset_tools_and_skills_to_global(const Database& db,
                                                                  std::string_view conversation_id) {
  // Only the two lists are set in the request, so the merge keeps the other fields. A conversation
  // without a live row gets one, filled with the defaults.
  models::UpdateConversationSettingsRequest req;
  {
    // The block hands the connection back before update_conversation_settings acquires its own, so
    // one call does not hold two at once.
    auto conn = db.main().acquire();
    req.enabled_mcp_server_ids = globally_enabled_tool_ids(*conn);
    req.enabled_skill_ids = globally_enabled_skill_ids(*conn);
  }
  return update_conversation_settings(db, conversation_id, req);
}

void db::delete_conversation_settings(const Database& db, std::string_view conversation_id) {
  // The condition names ?2 because the timestamp is bound first. Its deleted_at test means a
  // repeated call matches nothing and leaves the earlier tombstone as it was.
  db.main().execute(tombstone_update("conversation_settings", "conversation_id = ?2 AND deleted_at IS NULL"),
                    now_rfc3339(), conversation_id);
}

std::optional<models::ModelParameterPreset> db::get_active_conversation_preset(const Database& db,
                                                                               std::string_view conversation_id) {
  std::optional<std::string> preset_id;
  {
    auto conn = db.main().acquire();
    // The flags are tested in SQL, so an empty result covers a missing row, provider defaults and
    // custom values alike. That agrees with the computed defaults, where use_provider_defaults is
    // true.
    auto st = conn->query(
        "SELECT selected_preset_id FROM conversation_settings WHERE conversation_id = ? AND deleted_at IS NULL AND "
        "use_provider_defaults = 0 AND use_custom_parameters = 0",
        conversation_id);
    // The row may exist with no preset chosen, so the column is read as an optional and NULL ends
    // in nullopt below.
    if (st.step()) preset_id = st.get<std::optional<std::string>>(0);
  }
  if (!preset_id) return std::nullopt;
  return get_model_parameter_preset(db, *preset_id);
}

}  // namespace lumadrift::app
