// The extension functions the postings register with the index: instances of a phrase in a row, and
// the rows past a build's mark handed to a sink as the index reads them.

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "app/src/search/postings/postings_internal.h"

namespace lumadrift::app {

namespace postings {

fts5_api* fts5_interface(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) {
    throw Error::format("full-text interface unavailable: {}", sqlite3_errmsg(db));
  }
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (api == nullptr) throw Error("full-text interface unavailable");
  return api;
}

void instances_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**) {
  int instances = 0;
  if (api->xInstCount(fts, &instances) != SQLITE_OK || instances < 0) {
    sqlite3_result_error(context, "full-text instances unavailable", -1);
    return;
  }
  sqlite3_result_int64(context, instances);
}

namespace {

// A phrase's instances in the index's current row, as its bm25 counts them (the phrase's positions),
// and the tokens the row holds at least (one past the last of them). `xPhraseFirst` reads the first
// position and leaves the iterator spanning the rest of the row's position list; the rest are read
// here as `xPhraseNext` reads them (a varint per position, its offset from the previous one plus 2; a
// 1 and the column's number start another column's offsets from 0), without a call per position,
// which cost 45 instructions each, a quarter of the read's own work past a mark. Inlined into the
// functions below: it runs for every phrase of every row they are handed.
struct PhraseInstances {
  int64_t count = 0;
  int64_t reach = 0;
};
[[gnu::always_inline]] inline bool phrase_instances(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase,
                                                    PhraseInstances& out) {
  Fts5PhraseIter at{};
  int column = 0;
  int first = 0;
  if (api->xPhraseFirst(fts, phrase, &at, &column, &first) != SQLITE_OK) return false;
  out = {};
  if (column < 0) return true;
  int64_t offset = first;
  int64_t reach = offset + 1;
  int64_t count = 1;
  const uint8_t* p = at.a;
  const uint8_t* const end = at.b;
  uint64_t value = 0;
  while (p != nullptr && p < end) {
    if (*p < 0x80) {
      value = *p++;  // most positions are a byte
    } else if (!get_sqlite_varint(p, end, value)) {
      break;
    }
    if (value == 1) {
      uint64_t next_column = 0;
      if (!get_sqlite_varint(p, end, next_column) || !get_sqlite_varint(p, end, value)) break;
      offset = 0;
    }
    offset += static_cast<int64_t>(value) - 2;
    ++count;
    reach = std::max(reach, offset + 1);
  }
  out = {count, reach};
  return true;
}

}  // namespace

void rows_past_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv) {
  auto* sink = argc == 1 ? static_cast<RowsPastSink*>(sqlite3_value_pointer(argv[0], kRowsPastSink)) : nullptr;
  if (sink == nullptr || sink->values == nullptr) {
    sqlite3_result_error(context, "full-text rows past a mark: no sink", -1);
    return;
  }
  sqlite3_result_int(context, 0);
  const int64_t row = api->xRowid(fts);
  if (row <= sink->after) return;
  const int phrases = api->xPhraseCount(fts);
  auto& out = *sink->values;
  out.push_back(row);
  int64_t reach = 0;
  for (int i = 0; i < phrases; ++i) {
    PhraseInstances instances;
    if (!phrase_instances(api, fts, i, instances)) {
      sink->failed = true;
      return;
    }
    out.push_back(instances.count);
    reach = std::max(reach, instances.reach);
  }
  out.push_back(reach);
}

namespace {

int walk_past_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
  auto* sink = static_cast<RowsPastSink*>(user);
  const int64_t row = api->xRowid(fts);
  if (row <= sink->after) return SQLITE_OK;
  PhraseInstances instances;
  if (!phrase_instances(api, fts, 0, instances)) return SQLITE_ERROR;
  auto& out = *sink->values;
  out.insert(out.end(), {row, instances.count, instances.reach});
  return SQLITE_OK;
}

}  // namespace

void walk_past_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                        sqlite3_value** argv) {
  auto* sink = argc == 1 ? static_cast<RowsPastSink*>(sqlite3_value_pointer(argv[0], kRowsPastSink)) : nullptr;
  if (sink == nullptr || sink->values == nullptr || api->xPhraseCount(fts) != 1) {
    sqlite3_result_error(context, "full-text walk past a mark: no sink or not one phrase", -1);
    return;
  }
  if (api->xQueryPhrase(fts, 0, sink, walk_past_row) != SQLITE_OK) sink->failed = true;
  sqlite3_result_int(context, 0);
}

void ensure_index_function(sqlite::Connection& db, const char* name, fts5_extension_function function) {
  sqlite3_stmt* probe = nullptr;
  const std::string sql =
      fmt::format("SELECT {}(messages_fts) FROM messages_fts WHERE messages_fts MATCH 'x' LIMIT 0", name);
  const int rc = sqlite3_prepare_v2(db.raw(), sql.c_str(), -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (rc == SQLITE_OK) return;
  fts5_api* api = fts5_interface(db.raw());
  if (api->xCreateFunction(api, name, nullptr, function, nullptr) != SQLITE_OK) {
    throw Error::format("cannot register the full-text function {}", name);
  }
}

}  // namespace postings

}  // namespace lumadrift::app
