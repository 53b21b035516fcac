/*
 * Builds and runs the updates that turn rows into tombstones: the row stays, its content columns
 * are blanked, and deleted_at and updated_at receive the same stamp. A table of rules says what to
 * blank for each table, and tombstone_update joins that rule with the caller's condition into one
 * UPDATE. The function for message children runs this update over the tables that hang off a
 * message. Parameter numbering ties the parts together: ?1 is the time stamp, so the caller's
 * parameters start at 2.
 */
#include "app/src/db/soft_delete.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace {

// Each rule is the SET list for one table, without a trailing comma because tombstone_update adds
// it. Columns not named keep their values: a deleted skill retains its name, source and path. An
// empty rule marks a table that has nothing to blank but may still be tombstoned. Adding an entry
// means raising the array size as well.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kWipeRules{{
    {"conversations", "title = ''"},
    {"conversation_participants",
     "display_name = NULL, role = NULL, status = NULL, joined_at = '', left_at = NULL, last_read_at = NULL, "
     "metadata = NULL"},
    {"conversation_settings",
     "use_provider_defaults = NULL, use_custom_parameters = NULL, parameter_overrides = NULL, "
     "context_message_count = NULL, system_prompt_mode = NULL, custom_system_prompt = NULL, user_prompt_mode = NULL, "
     "custom_user_prompt = NULL, enabled_mcp_server_ids = NULL, enabled_skill_ids = NULL, working_directory = NULL, "
     "permission_mode = NULL"},
    {"messages", "sender_type = '', content = '', tokens = NULL"},
    {"files", "file_name = '', file_size = 0, mime_type = '', storage_path = '', content_hash = NULL"},
    {"message_attachments", "display_order = NULL"},
    {"message_contexts", "display_order = NULL"},
    {"search_results", "query = '', engine = '', total_results = NULL, display_order = NULL, searched_at = ''"},
    {"fetch_results",
     "source_type = '', url = '', title = NULL, description = NULL, storage_path = '', content_type = '', "
     "original_mime = NULL, status = NULL, error = NULL, keywords = NULL, headings = NULL, original_size = NULL, "
     "processed_size = NULL, favicon_url = NULL, content_hash = NULL"},
    {"thinking_steps", "content = '', display_order = NULL"},
    {"search_decisions", "reasoning = '', search_needed = '', search_query = NULL, display_order = NULL"},
    {"tool_calls",
     "tool_input = NULL, tool_output = NULL, status = NULL, error = NULL, duration_ms = NULL, display_order = NULL, "
     "completed_at = NULL"},
    {"code_executions",
     "language = '', code = '', output = NULL, exit_code = NULL, status = NULL, error = NULL, duration_ms = NULL, "
     "display_order = NULL, completed_at = NULL"},
    {"content_blocks", "content = '', display_order = ''"},
    {"providers",
     "provider_type = '', api_key = NULL, base_url = NULL, api_style = NULL, description = NULL, is_enabled = NULL"},
    {"models", "description = NULL, is_starred = NULL, is_deleted = 1"},
    {"model_parameter_presets",
     "description = NULL, temperature = NULL, max_tokens = NULL, top_p = NULL, frequency_penalty = NULL, "
     "presence_penalty = NULL, additional_params = NULL, is_system = NULL, is_default = NULL"},
    {"assistants",
     "name = '', role = NULL, description = NULL, system_prompt = '', user_prompt = NULL, avatar_type = NULL, "
     "avatar_bg = NULL, avatar_text = NULL, avatar_image_path = NULL, avatar_image_url = NULL, group_name = NULL, "
     "is_starred = NULL"},
    {"tools", "type = '', endpoint = NULL, config = NULL, description = NULL, is_enabled = NULL, auth_token = NULL"},
    {"skills",
     "description = NULL, icon = NULL, required_tool_ids = NULL, allow_model_invocation = NULL, "
     "allow_user_invocation = NULL, content_hash = NULL, cached_instructions = NULL, is_enabled = NULL, "
     "files_manifest = NULL"},
    {"prompts", "content = '', description = NULL, category = NULL, is_system = NULL, is_starred = NULL"},
    {"assistant_tools", ""},
    {"assistant_skills", ""},
}};

// Each table here needs a message_id column and a rule in kWipeRules, as tombstone_update throws
// without one.
constexpr std::array<SqlText, 8> kMessageChildTables{
    "tool_calls",      "thinking_steps", "search_results",   "search_decisions",
    "code_executions", "content_blocks", "message_contexts", "message_attachments",
};

}  // namespace

// Three values for column id give "id IN (?, ?, ?)". A count of 0 still gives one placeholder;
// SQLite treats it as NULL when nothing is bound, so it matches no row.
SqlText SqlText::in_list(const SqlText& column, size_t count) {
  std::string text = std::string(column.str()) + " IN (";
  for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) text += i == 0 ? "?" : ", ?";
  text += ")";
  return SqlText(Built{}, std::move(text));
}

// Adds no brackets. AND binds tighter than OR, so an operand containing OR must bring its own.
SqlText operator&&(const SqlText& a, const SqlText& b) {
  return SqlText(SqlText::Built{}, std::string(a.str()) + " AND " + std::string(b.str()));
}

// Plain joining without a space, so the pieces must carry their own.
SqlText operator+(const SqlText& a, const SqlText& b) {
  return SqlText(SqlText::Built{}, std::string(a.str()) + std::string(b.str()));
}

// An empty fragment and nullopt mean different things: the first is a known table with nothing to
// blank, the second a table without a rule.
std::optional<std::string_view> wipe_fragment(std::string_view table) {
  for (const auto& [name, fragment] : kWipeRules) {
    if (name == table) return fragment;
  }
  return std::nullopt;
}

// For "assistant_skills", whose rule is empty, the text is "UPDATE assistant_skills SET deleted_at
// = ?1, updated_at = ?1 WHERE ..."; other tables have their blanked columns before deleted_at. The
// result is only text: the caller binds the stamp as 1 and its own values from 2 on.
std::string tombstone_update(const SqlText& table, const SqlText& condition) {
  const auto fragment = wipe_fragment(table.str());
  if (!fragment) throw Error::format("no wipe spec for {}", table.str());
  const std::string prefix = fragment->empty() ? std::string() : fmt::format("{}, ", *fragment);
  return fmt::format("UPDATE {} SET {}deleted_at = ?1, updated_at = ?1 WHERE {}", table.str(), prefix, condition.str());
}

// The condition is evaluated against the messages table at the time of the call. If it asks for
// live messages, the children must be handled before the messages themselves are tombstoned. No
// transaction is opened here; a caller that needs the updates to succeed or fail together has to
// hold one on this connection.
void tombstone_children_of_messages(sqlite::Connection& db, const SqlText& message_condition,
                                    const std::vector<std::string>& params) {
  const std::string now = now_rfc3339();
  for (const SqlText& table : kMessageChildTables) {
    auto st = db.cached(tombstone_update(table, SqlText("message_id IN (SELECT id FROM messages WHERE ") +
                                                    message_condition + SqlText(")")));
    st.bind(1, now);
    // Index 0 binds to parameter 2. A plain ? in the condition fits this too, since SQLite numbers
    // it one above the highest parameter so far, and ?1 comes earlier in the statement.
    for (size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 2), params[i]);
    st.execute();
  }
}

void tombstone_children_of_messages(sqlite::Pool& main_pool, const SqlText& message_condition,
                                    const std::vector<std::string>& params) {
  // A single connection serves all the updates.
  auto connection = main_pool.acquire();
  tombstone_children_of_messages(*connection, message_condition, params);
}

}  // namespace lumadrift::app
