// Forking a conversation: a new conversation from the path root..chosen message, each message with
// the rows that hang off it, plus the source's participants and effective settings.

#include "app/src/db/fork.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "app/src/db/conversation_settings.h"
#include "app/src/db/conversations.h"
#include "app/src/db/database.h"
#include "app/src/db/message_index.h"
#include "app/src/db/messages.h"
#include "app/src/db/participants.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

namespace {

using OptText = std::optional<std::string>;
using OptInt = std::optional<int64_t>;

// Reads all rows of `sql` for one message before anything is written, so the statement is finished
// before the copies go into the same table.
template <typename Row, typename Read>
std::vector<Row> read_rows(sqlite::Connection& db, std::string_view sql, std::string_view message_id, Read read) {
  std::vector<Row> rows;
  auto st = db.query(sql, message_id);
  while (st.step()) rows.push_back(read(st));
  return rows;
}

// The search results, each with a new id; returns the old id of each with the id of its copy.
std::map<std::string, std::string> copy_search_results(sqlite::Connection& db, std::string_view source,
                                                       std::string_view target, std::string_view now) {
  std::map<std::string, std::string> search_result_ids;
  struct Row {
    std::string id, query, engine, searched_at;
    OptInt total_results;
    int64_t display_order;
    OptText items_json;
  };
  const auto rows = read_rows<Row>(
      db,
      "SELECT id, query, engine, total_results, display_order, searched_at, items_json FROM search_results WHERE "
      "message_id = ? AND deleted_at IS NULL",
      source, [](const sqlite::Statement& st) {
        return Row{st.get<std::string>(0), st.get<std::string>(1), st.get<std::string>(2),
                   st.get<std::string>(5), st.get<OptInt>(3),      st.get<OptInt>(4).value_or(0),
                   st.get<OptText>(6)};
      });
  for (const auto& r : rows) {
    const std::string id = uuid_v7();
    db.execute(
        "INSERT INTO search_results (id, message_id, query, engine, total_results, display_order, searched_at, "
        "items_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, target, r.query, r.engine, r.total_results, static_cast<int32_t>(r.display_order), r.searched_at,
        r.items_json, now);
    search_result_ids[r.id] = id;
  }
  return search_result_ids;
}

// The search decisions; one that points at a copied search result points at its copy, any other link is dropped.
void copy_search_decisions(sqlite::Connection& db, std::string_view source, std::string_view target,
                           std::string_view now, const std::map<std::string, std::string>& search_result_ids) {
  struct Row {
    std::string reasoning;
    int64_t search_needed;
    OptText search_query, search_result_id;
    int64_t display_order;
  };
  const auto rows = read_rows<Row>(
      db,
      "SELECT reasoning, search_needed, search_query, search_result_id, display_order FROM search_decisions WHERE "
      "message_id = ? AND deleted_at IS NULL ORDER BY display_order, created_at",
      source, [](const sqlite::Statement& st) {
        return Row{st.get<std::string>(0), st.get<OptInt>(1).value_or(0), st.get<OptText>(2), st.get<OptText>(3),
                   st.get<OptInt>(4).value_or(0)};
      });
  for (const auto& r : rows) {
    OptText result_id;
    if (r.search_result_id) {
      const auto it = search_result_ids.find(*r.search_result_id);
      if (it != search_result_ids.end()) result_id = it->second;
    }
    db.execute(
        "INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_query, search_result_id, "
        "display_order, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        uuid_v7(), target, r.reasoning, r.search_needed, r.search_query, result_id,
        static_cast<int32_t>(r.display_order), now);
  }
}

// The thinking steps.
void copy_thinking_steps(sqlite::Connection& db, std::string_view source, std::string_view target,
                         std::string_view now) {
  struct Row {
    std::string content;
    OptText source_label;
    int64_t display_order;
  };
  const auto rows = read_rows<Row>(
      db,
      "SELECT content, source, display_order FROM thinking_steps WHERE message_id = ? AND deleted_at IS NULL ORDER "
      "BY display_order, created_at",
      source, [](const sqlite::Statement& st) {
        return Row{st.get<std::string>(0), st.get<OptText>(1), st.get<OptInt>(2).value_or(0)};
      });
  for (const auto& r : rows) {
    db.execute(
        "INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at) VALUES (?, ?, ?, ?, "
        "?, ?)",
        uuid_v7(), target, r.content, r.source_label, static_cast<int32_t>(r.display_order), now);
  }
}

// The tool calls.
void copy_tool_calls(sqlite::Connection& db, std::string_view source, std::string_view target, std::string_view now) {
  struct Row {
    OptText call_id;
    std::string tool_name;
    OptText tool_input, tool_output, status, error;
    OptInt duration_ms;
    int64_t display_order;
    OptText completed_at;
  };
  const auto rows = read_rows<Row>(
      db,
      "SELECT call_id, tool_name, tool_input, tool_output, status, error, duration_ms, display_order, completed_at "
      "FROM tool_calls WHERE message_id = ? AND deleted_at IS NULL ORDER BY display_order, created_at",
      source, [](const sqlite::Statement& st) {
        return Row{st.get<OptText>(0), st.get<std::string>(1), st.get<OptText>(2), st.get<OptText>(3),
                   st.get<OptText>(4), st.get<OptText>(5),     st.get<OptInt>(6),  st.get<OptInt>(7).value_or(0),
                   st.get<OptText>(8)};
      });
  for (const auto& r : rows) {
    db.execute(
        "INSERT INTO tool_calls (id, call_id, message_id, tool_name, tool_input, tool_output, status, error, "
        "duration_ms, display_order, created_at, completed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        uuid_v7(), r.call_id, target, r.tool_name, r.tool_input, r.tool_output, r.status, r.error, r.duration_ms,
        static_cast<int32_t>(r.display_order), now, r.completed_at);
  }
}

// The code executions.
void copy_code_executions(sqlite::Connection& db, std::string_view source, std::string_view target,
                          std::string_view now) {
  struct Row {
    std::string language, code;
    OptText output;
    OptInt exit_code;
    OptText status, error;
    OptInt duration_ms;
    int64_t display_order;
    OptText completed_at;
  };
  const auto rows = read_rows<Row>(
      db,
      "SELECT language, code, output, exit_code, status, error, duration_ms, display_order, completed_at FROM "
      "code_executions WHERE message_id = ? AND deleted_at IS NULL ORDER BY display_order, created_at",
      source, [](const sqlite::Statement& st) {
        return Row{st.get<std::string>(0), st.get<std::string>(1), st.get<OptText>(2), st.get<OptInt>(3),
                   st.get<OptText>(4),     st.get<OptText>(5),     st.get<OptInt>(6),  st.get<OptInt>(7).value_or(0),
                   st.get<OptText>(8)};
      });
  for (const auto& r : rows) {
    db.execute(
        "INSERT INTO code_executions (id, message_id, language, code, output, exit_code, status, error, duration_ms, "
        "display_order, created_at, completed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        uuid_v7(), target, r.language, r.code, r.output, r.exit_code, r.status, r.error, r.duration_ms,
        static_cast<int32_t>(r.display_order), now, r.completed_at);
  }
}

// The content blocks.
void copy_content_blocks(sqlite::Connection& db, std::string_view source, std::string_view target,
                         std::string_view now) {
  using Block = std::pair<std::string, int64_t>;
  const auto rows = read_rows<Block>(
      db,
      "SELECT content, display_order FROM content_blocks WHERE message_id = ? AND deleted_at IS NULL ORDER BY "
      "display_order, created_at",
      source, [](const sqlite::Statement& st) {
        return Block{st.get<std::string>(0), st.get<OptInt>(1).value_or(0)};
      });
  for (const auto& [content, display_order] : rows) {
    db.execute("INSERT INTO content_blocks (id, message_id, content, display_order, created_at) VALUES (?, ?, ?, ?, ?)",
               uuid_v7(), target, content, display_order, now);
  }
}

// The two link tables: copies point at the same fetched pages and files as the source's links.
void copy_links(sqlite::Connection& db, std::string_view source, std::string_view target, std::string_view now) {
  struct Link {
    std::string type, id;
    int64_t display_order;
  };
  struct LinkTable {
    std::string_view select, insert;
  };
  static constexpr LinkTable kLinkTables[] = {
      {"SELECT context_type, context_id, display_order FROM message_contexts WHERE message_id = ? AND deleted_at IS "
       "NULL ORDER BY display_order, created_at",
       "INSERT INTO message_contexts (id, message_id, context_type, context_id, display_order, created_at) VALUES (?, "
       "?, ?, ?, ?, ?)"},
      {"SELECT attachment_type, attachment_id, display_order FROM message_attachments WHERE message_id = ? AND "
       "deleted_at IS NULL ORDER BY display_order, created_at",
       "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, created_at) "
       "VALUES (?, ?, ?, ?, ?, ?)"},
  };
  for (const auto& table : kLinkTables) {
    const auto links = read_rows<Link>(db, table.select, source, [](const sqlite::Statement& st) {
      return Link{st.get<std::string>(0), st.get<std::string>(1), st.get<OptInt>(2).value_or(0)};
    });
    for (const auto& l : links) {
      db.execute(table.insert, uuid_v7(), target, l.type, l.id, static_cast<int32_t>(l.display_order), now);
    }
  }
}

// Copies the live rows of one message to another, one table after the other, each row with a new id
// and `now` as its creation time. Search decisions that point at a search result of the same message
// are pointed at its copy; any other link of a decision is dropped.
void copy_children_on(sqlite::Connection& db, std::string_view source, std::string_view target, std::string_view now) {
  const auto search_result_ids = copy_search_results(db, source, target, now);
  copy_search_decisions(db, source, target, now, search_result_ids);
  copy_thinking_steps(db, source, target, now);
  copy_tool_calls(db, source, target, now);
  copy_code_executions(db, source, target, now);
  copy_content_blocks(db, source, target, now);
  copy_links(db, source, target, now);
}

}  // namespace

void db::copy_message_children(const Database& db, std::string_view source_message_id, std::string_view new_message_id,
                               std::string_view now) {
  auto conn = db.main().acquire();
  copy_children_on(*conn, source_message_id, new_message_id, now);
}

models::Conversation db::fork_conversation(const Database& db, std::string_view conversation_id,
                                           std::string_view message_id) {
  auto conn = db.main().acquire();
  // The copy is all or nothing: a failure half way must not leave a fork with part of the branch.
  // IMMEDIATE: the path read and the writes see one state, and a concurrent writer waits.
  sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
  const auto source = get_live_conversation(*conn, conversation_id);
  if (!source) throw Error("Source conversation not found");
  auto target = get_live_message(*conn, message_id);
  if (!target) throw Error("Target message not found");
  if (target->conversation_id != std::optional<std::string>(conversation_id)) {
    throw Error::format("Message {} does not belong to conversation {}", message_id, conversation_id);
  }

  // The path from the chosen message up to its root. Links written by this program never loop, but
  // synced or damaged data might: a repeated id stops the fork instead of walking for ever.
  std::vector<models::Message> path{std::move(*target)};
  std::unordered_set<std::string> visited{path.back().id};
  while (path.back().parent_id) {
    const std::string parent_id = *path.back().parent_id;
    if (!visited.insert(parent_id).second) throw Error::format("Parent chain loops at {}", parent_id);
    auto parent = get_live_message(*conn, parent_id);
    if (!parent) throw Error::format("Broken parent chain at {}", parent_id);
    path.push_back(std::move(*parent));
  }
  std::reverse(path.begin(), path.end());

  const std::string fork_id = uuid_v7();
  insert_conversation(*conn, fork_id, source->title, now_rfc3339());
  if (!get_live_conversation(*conn, fork_id)) throw Error("Failed to retrieve created conversation");

  const std::string now = now_rfc3339();
  std::map<std::string, std::string> new_ids;
  for (const auto& m : path) {
    const std::string new_id = uuid_v7();
    std::optional<std::string> parent;
    if (m.parent_id) {
      const auto it = new_ids.find(*m.parent_id);
      if (it != new_ids.end()) parent = it->second;
    }
    // Copies keep their source creation time, so the fork lists in the same order with the same times.
    conn->execute(
        "INSERT INTO messages (id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        new_id, fork_id, parent, m.sender_type, m.sender_id, m.content, m.tokens, m.created_at, now);
    new_ids[m.id] = new_id;
    copy_children_on(*conn, m.id, new_id, now);
  }
  conn->execute("UPDATE conversations SET active_message_id = ?, updated_at = ? WHERE id = ?",
                new_ids.at(path.back().id), now, fork_id);

  for (const auto& p : list_participants(*conn, conversation_id)) {
    models::CreateConversationParticipantRequest req;
    req.conversation_id = fork_id;
    req.participant_type = p.participant_type;
    req.participant_id = p.participant_id;
    req.display_name = p.display_name;
    add_participant(*conn, req);
  }

  models::ConversationSettings settings = effective_conversation_settings(*conn, conversation_id);
  settings.conversation_id = fork_id;
  upsert_conversation_settings(*conn, settings);
  tx.commit();

  // The copies were written without index rows; the incremental pass adds them.
  sync_fts_incremental_on(*conn);

  auto forked = get_live_conversation(*conn, fork_id);
  if (!forked) throw Error("Failed to retrieve forked conversation");
  return std::move(*forked);
}

}  // namespace lumadrift::app
