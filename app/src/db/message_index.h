#pragma once
// What the message writers ask of the full-text index of message contents: the store declares these
// writers and calls them inside its own transactions; the history search (app/src/search) defines
// them, since an index row and the postings of its frequent terms are written together. The search
// depends on the store, never the other way round.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/sqlite/connection.h"

namespace lumadrift::app {

// Inserts the index row of one message (content segmented here).
void insert_fts_row(sqlite::Connection& db, std::string_view message_id, std::string_view conversation_id,
                    std::string_view content);

// Deletes index rows by row id. Every deletion of index rows goes through here (or through
// `delete_fts_rows_where`), so the postings of frequent terms stay in step with the index.
void delete_fts_rows(sqlite::Connection& db, const std::vector<int64_t>& rows);

// Deletes the index rows whose row ids the query (its first column) selects.
template <typename... Args>
void delete_fts_rows_where(sqlite::Connection& db, std::string_view select_rows, const Args&... args) {
  std::vector<int64_t> rows;
  sqlite::Statement st = db.query(select_rows, args...);
  while (st.step()) rows.push_back(st.get<int64_t>(0));
  delete_fts_rows(db, rows);
}

// The incremental pass on a borrowed connection (one transaction of its own): drops index rows of
// gone messages and indexes live messages without one.
void sync_fts_incremental_on(sqlite::Connection& db);

}  // namespace lumadrift::app
