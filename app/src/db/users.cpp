// The user store: the people conversations are held with, the local person marked as the self user.
// Users are never updated or deleted, so no read filters on deletion.

#include "app/src/db/users.h"

#include <fmt/format.h>

#include "app/src/db/database.h"
#include "app/src/models/user.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace {

// Used by every read in this store. read_user fetches columns by name, so a field added there must
// be listed here too.
constexpr std::string_view kColumns =
    "id, username, display_name, email, avatar_type, avatar_bg, avatar_text, avatar_image_path, avatar_image_url, "
    "is_self, status, last_seen_at, created_at, updated_at";

models::User read_user(const sqlite::Statement& row) {
  models::User u;
  u.id = row.get<std::string>("id");
  u.username = row.get<std::string>("username");
  u.display_name = row.get<std::string>("display_name");
  u.email = row.get<std::optional<std::string>>("email");
  u.avatar_type = row.get<std::string>("avatar_type");
  u.avatar_bg = row.get<std::optional<std::string>>("avatar_bg");
  u.avatar_text = row.get<std::optional<std::string>>("avatar_text");
  u.avatar_image_path = row.get<std::optional<std::string>>("avatar_image_path");
  u.avatar_image_url = row.get<std::optional<std::string>>("avatar_image_url");
  // Stored as an integer; anything but 0 marks the self user.
  u.is_self = row.get<int32_t>("is_self") != 0;
  u.status = row.get<std::string>("status");
  u.last_seen_at = row.get<std::optional<std::string>>("last_seen_at");
  u.created_at = row.get<std::string>("created_at");
  u.updated_at = row.get<std::string>("updated_at");
  return u;
}

// The tail follows the table name directly, so it may be a WHERE clause or just an ORDER BY. It
// becomes SQL text and is therefore fixed wording; values are bound through the arguments.
template <typename... Args>
std::vector<models::User> query_users(sqlite::Pool& pool, std::string_view tail, const Args&... args) {
  auto c = pool.acquire();
  auto st = c->query(fmt::format("SELECT {} FROM users {}", kColumns, tail), args...);
  std::vector<models::User> out;
  while (st.step()) out.push_back(read_user(st));
  return out;
}

// Turns a list of at most one row into an optional, with nullopt for an empty list. The list is
// taken by value so that its row can be moved out.
std::optional<models::User> first(std::vector<models::User> rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace

// Fills what the request leaves open: the avatar type becomes "text" and the self mark 0. The
// status is always 'active' at creation, and last_seen_at is not written.
models::User db::create_user(const Database& db, const models::CreateUserRequest& req) {
  const std::string id = uuid_v7();
  const std::string now = now_rfc3339();
  // A username or email that is already taken makes this insert throw, so the read below is not
  // reached.
  db.main().execute(
      "INSERT INTO users (id, username, display_name, email, avatar_type, avatar_bg, avatar_text, avatar_image_path, "
      "avatar_image_url, is_self, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?)",
      id, req.username, req.display_name, req.email, req.avatar_type.value_or("text"), req.avatar_bg, req.avatar_text,
      req.avatar_image_path, req.avatar_image_url, req.is_self.value_or(false) ? 1 : 0, now, now);
  // Returns the row as stored, including the defaults. get_user reports a missing row as nullopt,
  // which is an error right after an insert.
  auto created = get_user(db, id);
  if (!created) throw Error("Failed to retrieve created user");
  return *created;
}

// A missing id is a normal answer here, nullopt, where the tool store's get_tool throws.
std::optional<models::User> db::get_user(const Database& db, const std::string& id) {
  return first(query_users(db.main(), "WHERE id = ? LIMIT 1", id));
}

// Gives nullopt as long as no user has been created with the self mark.
std::optional<models::User> db::get_self_user(const Database& db) {
  return first(query_users(db.main(), "WHERE is_self = 1 LIMIT 1"));
}

// The mark sorts descending, so 1 comes before 0: a self user "You" is listed ahead of "Alice",
// and names decide only among users with the same mark.
std::vector<models::User> db::list_users(const Database& db) {
  return query_users(db.main(), "ORDER BY is_self DESC, display_name ASC");
}

}  // namespace lumadrift::app
