#pragma once
// The user rows: the device's own user and the others a conversation can name. Users are never
// deleted, so no read filters on deletion.

#include <optional>
#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/user.h"

namespace lumadrift::app::db {

// never deleted, so no read filters on deletion.
models::User create_user(const Database& db, const models::CreateUserRequest& req);
std::optional<models::User> get_user(const Database& db, const std::string& id);
std::optional<models::User> get_self_user(const Database& db);
std::vector<models::User> list_users(const Database& db);

}  // namespace lumadrift::app::db
