#pragma once
// Soft deletion of synced rows: a deleted row keeps its key, gets `deleted_at` and a new
// `updated_at`, and has its payload columns blanked so that no deleted content stays readable in the
// file or in sync snapshots.
//
// The statement text is built only from compile-time constants: table names and row conditions are
// `SqlText` values, which can be made from string literals (and "?" placeholder lists) only. Values
// always travel as bound parameters, never inside the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// A piece of SQL written in the program's source: only string literals, joined by the helpers below.
class SqlText {
 public:
  consteval SqlText(const char* literal) : literal_(literal) {}  // NOLINT: implicit from literals on purpose

  // "{column} IN (?, ?, ...)" with `count` placeholders (at least one).
  static SqlText in_list(const SqlText& column, size_t count);
  // "{a} AND {b}"
  friend SqlText operator&&(const SqlText& a, const SqlText& b);
  // "{a}{b}"
  friend SqlText operator+(const SqlText& a, const SqlText& b);

  std::string_view str() const noexcept { return built_ ? std::string_view(*built_) : std::string_view(literal_); }

 private:
  struct Built {};
  SqlText(Built, std::string text) : built_(std::move(text)) {}
  const char* literal_ = "";
  std::optional<std::string> built_;
};

// The comma-separated assignments that blank a table's payload columns ("" for link tables), or
// nullopt for a table without a wipe rule (users, settings, compactions, meta, messages_fts, ...).
std::optional<std::string_view> wipe_fragment(std::string_view table);

// "UPDATE {table} SET {wipe}, deleted_at = ?1, updated_at = ?1 WHERE {condition}". The caller binds
// ?1 to the deletion time (one value for both columns) and numbers its own parameters from ?2 (a plain
// "?" after ?1 is ?2). Throws Error "no wipe spec for {}" for a table without a rule.
std::string tombstone_update(const SqlText& table, const SqlText& condition);

// Tombstones the rows of the eight child tables of the messages that `message_condition` selects
// (tool_calls, thinking_steps, search_results, search_decisions, code_executions, content_blocks,
// message_contexts, message_attachments, in this order), already tombstoned rows included, all with
// one time stamp. `params` are bound after the time stamp (?2, ?3, ...). Stops at the first error;
// the tables done before it stay tombstoned. Runs on the given connection (inside the caller's
// transaction when it has one).
void tombstone_children_of_messages(sqlite::Connection& db, const SqlText& message_condition,
                                    const std::vector<std::string>& params);
void tombstone_children_of_messages(sqlite::Pool& main_pool, const SqlText& message_condition,
                                    const std::vector<std::string>& params);

}  // namespace lumadrift::app
