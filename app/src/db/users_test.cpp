/*
 * Checks the user store against a real database: the defaults a new user gets, the order of the
 * list, the choice of the self user and the uniqueness of usernames and emails. Users are made
 * through the store; raw SQL is used only for what the store does not offer, such as setting a
 * deletion mark or counting rows.
 */
#include <gtest/gtest.h>

#include "app/src/db/config_store_test_support.h"
#include "app/src/db/users.h"
#include "app/src/models/user.h"
#include "platform/sqlite/error.h"

namespace lumadrift::app {
namespace {

class UserStoreTest : public testing::ConfigStoreTest {
 protected:
  // Leaves the avatar type unset and, by default, the self mark too, so the store's own defaults
  // are what the tests see.
  models::User create(std::string username, std::string display, std::optional<std::string> email = {},
                      std::optional<bool> self = {}) {
    models::CreateUserRequest r;
    r.username = std::move(username);
    r.display_name = std::move(display);
    r.email = std::move(email);
    r.is_self = self;
    return db::create_user(db, r);
  }
};

TEST_F(UserStoreTest, NewUsersAreActiveTextAvatarsAndListSelfFirst) {
  const auto bob = create("bob", "bob");
  EXPECT_EQ(bob.avatar_type, "text");
  EXPECT_FALSE(bob.is_self);
  EXPECT_EQ(bob.status, "active");
  EXPECT_EQ(bob.last_seen_at, std::nullopt);
  EXPECT_EQ(bob.created_at, bob.updated_at);
  create("alice", "Alice");
  const auto you = create("self", "You", std::nullopt, true);
  EXPECT_TRUE(you.is_self);

  std::vector<std::string> order;
  for (const auto& u : db::list_users(db)) order.push_back(u.display_name);
  // The users were created as bob, Alice, You, so neither creation order nor names alone would
  // give this result.
  EXPECT_EQ(order, (std::vector<std::string>{"You", "Alice", "bob"}));

  // The earliest self user stays the one returned; deletion marks do not hide users.
  create("self2", "Also me", std::nullopt, true);
  EXPECT_EQ(db::get_self_user(db)->id, you.id);
  // Set by hand, since the store has no delete for users.
  db.main().execute("UPDATE users SET deleted_at = updated_at WHERE id = ?", you.id);
  EXPECT_EQ(db::get_self_user(db)->id, you.id);
  EXPECT_TRUE(db::get_user(db, you.id));
  EXPECT_EQ(db::get_user(db, "missing"), std::nullopt);
}

TEST_F(UserStoreTest, UsernamesAndEmailsAreUnique) {
  create("a", "A");
  create("b", "B");  // any number of users without email
  create("c", "C", "c@example.org");
  EXPECT_THROW(create("a", "Again"), sqlite::SqliteError);
  EXPECT_THROW(create("d", "D", "c@example.org"), sqlite::SqliteError);
  // Five creations were tried and two were refused, so the failed inserts left no row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 3);
  // None of the three asked for the self mark.
  EXPECT_EQ(db::get_self_user(db), std::nullopt);
}

}  // namespace
}  // namespace lumadrift::app
