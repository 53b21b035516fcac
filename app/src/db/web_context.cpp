// Fetched pages and web searches.

#include "app/src/db/web_context.h"

#include "app/src/db/database.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace {

// A macro, because the preprocessor's text lets the compiler join the list with the neighbouring
// literals into one constant query. It is undefined again once the queries are built.
#define LD_FETCH_COLUMNS                                                                                     \
  "id, source_type, source_id, url, title, description, storage_path, content_type, original_mime, status, " \
  "error, keywords, headings, original_size, processed_size, favicon_url, content_hash, created_at, updated_at"

// Deleted pages are filtered in the query itself, so callers cannot tell a deleted id from an
// unknown one.
constexpr std::string_view kFetchById =
    "SELECT " LD_FETCH_COLUMNS " FROM fetch_results WHERE fetch_results.deleted_at IS NULL AND id = ?";
constexpr std::string_view kFetchByHash =
    "SELECT " LD_FETCH_COLUMNS
    " FROM fetch_results WHERE fetch_results.deleted_at IS NULL AND content_hash = ? LIMIT 1";
// Oldest page first.
constexpr std::string_view kFetchBySource = "SELECT " LD_FETCH_COLUMNS
                                            " FROM fetch_results WHERE fetch_results.deleted_at IS NULL AND "
                                            "source_type = ? AND source_id = ? ORDER BY created_at";

#undef LD_FETCH_COLUMNS

// Unlike the fetch list, this one includes the SELECT keyword, and its trailing space separates it
// from the FROM that follows. items_json is left out on purpose of the row reads:
// get_search_result_items loads it separately.
#define LD_SEARCH_COLUMNS "SELECT id, message_id, query, engine, total_results, display_order, searched_at, created_at "
constexpr std::string_view kSearchById =
    LD_SEARCH_COLUMNS "FROM search_results WHERE search_results.deleted_at IS NULL AND id = ?";
// created_at decides between searches with the same display_order.
constexpr std::string_view kSearchByMessage = LD_SEARCH_COLUMNS
    "FROM search_results WHERE search_results.deleted_at IS NULL AND message_id = ? ORDER BY display_order, created_at";
#undef LD_SEARCH_COLUMNS

// Reads columns by name and serves both the constant queries and the join in
// get_fetch_results_by_message. A column added here must be added to LD_FETCH_COLUMNS and to that
// join's own list.
models::FetchResult map_fetch_result_row(const sqlite::Statement& row) {
  models::FetchResult f;
  f.id = row.get<std::string>("id");
  f.source_type = row.get<std::string>("source_type");
  f.source_id = row.get<std::optional<std::string>>("source_id");
  f.url = row.get<std::string>("url");
  f.title = row.get<std::optional<std::string>>("title");
  f.description = row.get<std::optional<std::string>>("description");
  f.storage_path = row.get<std::string>("storage_path");
  f.content_type = row.get<std::string>("content_type");
  f.original_mime = row.get<std::optional<std::string>>("original_mime");
  // The column may be NULL; such a row counts as "pending", the same default create_fetch_result
  // writes.
  f.status = row.get<std::optional<std::string>>("status").value_or("pending");
  f.error = row.get<std::optional<std::string>>("error");
  f.keywords = row.get<std::optional<std::string>>("keywords");
  f.headings = row.get<std::optional<std::string>>("headings");
  f.original_size = row.get<std::optional<int64_t>>("original_size");
  f.processed_size = row.get<std::optional<int64_t>>("processed_size");
  f.favicon_url = row.get<std::optional<std::string>>("favicon_url");
  f.content_hash = row.get<std::optional<std::string>>("content_hash");
  f.created_at = row.get<std::string>("created_at");
  f.updated_at = row.get<std::string>("updated_at");
  return f;
}

// The hits themselves are not part of this result, only their stored total, which may be absent.
models::SearchResult map_search_result_row(const sqlite::Statement& row) {
  models::SearchResult s;
  s.id = row.get<std::string>("id");
  s.message_id = row.get<std::string>("message_id");
  s.query = row.get<std::string>("query");
  s.engine = row.get<std::string>("engine");
  s.total_results = row.get<std::optional<int64_t>>("total_results");
  s.display_order = row.get<int32_t>("display_order");
  s.searched_at = row.get<std::string>("searched_at");
  s.created_at = row.get<std::string>("created_at");
  return s;
}

// Steps the caller's statement to its end. The caller must keep the statement's connection for the
// whole call.
std::vector<models::FetchResult> read_fetch_results(sqlite::Statement& st) {
  std::vector<models::FetchResult> out;
  while (st.step()) out.push_back(map_fetch_result_row(st));
  return out;
}

}  // namespace

// Works on a connection the caller already holds, so it sees that connection's uncommitted writes
// and takes nothing from the pool. Gives nullopt for an unknown or deleted id.
std::optional<models::FetchResult> live_fetch_result(sqlite::Connection& db, std::string_view id) {
  auto st = db.query(kFetchById, id);
  if (!st.step()) return std::nullopt;
  return map_fetch_result_row(st);
}

namespace {

// The throwing form of live_fetch_result, for callers to whom a missing page is an error. Moving
// out of the optional is fine because it is local.
models::FetchResult fetch_result_on(sqlite::Connection& db, std::string_view id) {
  auto found = live_fetch_result(db, id);
  if (!found) throw Error::format("Fetch result not found: {}", id);
  return std::move(*found);
}

}  // namespace

// Takes the caller's connection for the same reason as live_fetch_result; the Database overload of
// this read wraps it. A message without searches gives an empty list.
std::vector<models::SearchResult> search_results_of_message(sqlite::Connection& db, std::string_view message_id) {
  auto st = db.query(kSearchByMessage, message_id);
  std::vector<models::SearchResult> out;
  while (st.step()) out.push_back(map_search_result_row(st));
  return out;
}

// ---- fetch results -------------------------------------------------------------------------------

models::FetchResult db::create_fetch_result(const Database& db, const NewFetchResult& page) {
  const std::string id = uuid_v7();
  // One stamp serves both time columns, so a new page has equal created_at and updated_at.
  const std::string now = now_rfc3339();
  // The insert and the read-back share this connection, so no second one is requested while it is
  // held.
  auto conn = db.main().acquire();
  auto st = conn->cached(
      "INSERT INTO fetch_results (id, source_type, source_id, url, title, description, storage_path, content_type, "
      "original_mime, status, error, keywords, headings, original_size, processed_size, favicon_url, content_hash, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Values are bound by position, so their order must follow the column list above: id first, the
  // two stamps last. A request without a source type is stored as "search", one without a status
  // as "pending".
  st.bind_all(id, page.source_type.value_or("search"), page.source_id, page.url, page.title, page.description,
              page.storage_path, page.content_type, page.original_mime, page.status.value_or("pending"), page.error,
              page.keywords, page.headings, page.original_size, page.processed_size, page.favicon_url,
              page.content_hash, now, now);
  st.execute();
  // Reads the row back so the caller gets the defaults and stamps as stored.
  return fetch_result_on(*conn, id);
}

// Nullopt means that no live page has this content; a deleted page with the same hash is not
// found. At most one row is returned.
std::optional<models::FetchResult> db::find_fetch_by_hash(const Database& db, std::string_view content_hash) {
  auto conn = db.main().acquire();
  auto st = conn->query(kFetchByHash, content_hash);
  if (!st.step()) return std::nullopt;
  return map_fetch_result_row(st);
}

models::FetchResult db::get_fetch_result(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  return fetch_result_on(*conn, id);
}

// Pages are tied to a message through message_contexts, not through their source columns. Both the
// link and the page must be live, and the type test keeps links to other kinds of context out. The
// order is that of the links: a page fetched last but linked with display_order 0 comes ahead of
// one with 1.
std::vector<models::FetchResult> db::get_fetch_results_by_message(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  auto st = conn->query(
      "SELECT f.id, f.source_type, f.source_id, f.url, f.title, f.description, f.storage_path, f.content_type, "
      "f.original_mime, f.status, f.error, f.keywords, f.headings, f.original_size, f.processed_size, f.favicon_url, "
      "f.content_hash, f.created_at, f.updated_at FROM fetch_results f INNER JOIN message_contexts mc ON "
      "mc.context_id = f.id AND mc.context_type = 'fetch_result' WHERE mc.deleted_at IS NULL AND f.deleted_at IS NULL "
      "AND mc.message_id = ? ORDER BY mc.display_order, mc.created_at",
      message_id);
  return read_fetch_results(st);
}

// Matches the page's own source columns and ignores message_contexts, so the result can differ
// from the read by message. A page stored without a source_id is never found here, because NULL
// equals nothing in SQL.
std::vector<models::FetchResult> db::get_fetch_results_by_source(const Database& db, std::string_view source_type,
                                                                 std::string_view source_id) {
  auto conn = db.main().acquire();
  auto st = conn->query(kFetchBySource, source_type, source_id);
  return read_fetch_results(st);
}

// ---- search results ------------------------------------------------------------------------------

models::SearchResult db::create_search_result(const Database& db, const models::CreateSearchResultRequest& req) {
  const std::string id = uuid_v7();
  const std::string now = now_rfc3339();
  auto conn = db.main().acquire();
  // items_json is not written here; until update_search_result_items fills it, the items read as
  // an empty list. The request's total is stored as given.
  conn->execute(
      "INSERT INTO search_results (id, message_id, query, engine, total_results, display_order, searched_at, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, req.message_id, req.query, req.engine, req.total_results, req.display_order, req.searched_at, now, now);
  // Runs on the connection that did the insert. A missing row here is reported with the same error
  // as in get_search_result.
  auto st = conn->query(kSearchById, id);
  if (!st.step()) throw Error::format("Search result not found: {}", id);
  return map_search_result_row(st);
}

// Replaces the whole stored list and sets the total to its length: three items write 3, whatever
// the total was before. An unknown id changes nothing and raises no error.
void db::update_search_result_items(const Database& db, std::string_view id,
                                    const std::vector<models::SearchResultItem>& items) {
  db.main().execute("UPDATE search_results SET items_json = ?, total_results = ?, updated_at = ? WHERE id = ?",
                    models::to_json(items), static_cast<int64_t>(items.size()), now_rfc3339(), id);
}

// Changes the total and leaves the items alone, so the two may differ, for example 1200 hits with
// 10 stored. Call it after update_search_result_items, which would otherwise overwrite the total
// with the item count.
void db::update_search_result_total(const Database& db, std::string_view id, int64_t total) {
  db.main().execute("UPDATE search_results SET total_results = ?, updated_at = ? WHERE id = ?", total, now_rfc3339(),
                    id);
}

// Throws for an unknown or deleted id, while the reads by message and of the items answer with an
// empty list.
models::SearchResult db::get_search_result(const Database& db, std::string_view id) {
  auto conn = db.main().acquire();
  auto st = conn->query(kSearchById, id);
  if (!st.step()) throw Error::format("Search result not found: {}", id);
  return map_search_result_row(st);
}

std::vector<models::SearchResult> db::get_search_results_by_message(const Database& db, std::string_view message_id) {
  auto conn = db.main().acquire();
  // The connection is returned to the pool only after all rows have been copied out.
  return search_results_of_message(*conn, message_id);
}

std::vector<models::SearchResultItem> db::get_search_result_items(const Database& db, std::string_view id) {
  // Stays empty in three cases that are answered alike: no such row, a deleted row, or a row whose
  // items were never written.
  std::optional<std::string> items_json;
  {
    // The enclosing block ends the statement and gives up the connection before the JSON is
    // parsed, so a long list does not keep a connection busy.
    auto conn = db.main().acquire();
    auto st =
        conn->query("SELECT items_json FROM search_results WHERE search_results.deleted_at IS NULL AND id = ?", id);
    if (st.step()) items_json = st.get<std::optional<std::string>>(0);
  }
  if (!items_json) return {};
  // Hits that no longer read as the items array are shown as none rather than failing the view.
  try {
    // Only the platform's Error is caught; an exception of an unrelated type still reaches the
    // caller.
    return models::read_json_text<std::vector<models::SearchResultItem>>(*items_json);
  } catch (const Error&) {
    return {};
  }
}

}  // namespace lumadrift::app
