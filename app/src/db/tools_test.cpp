/*
 * Runs the tool store against a real database and checks three things: what an update or toggle
 * changes, what the list reads return and in which order, and what is left of a row after its
 * deletion. Rows are made through the store itself, while tombstones are inspected by reading
 * columns directly, because the store's reads do not return deleted rows.
 */
#include <gtest/gtest.h>

#include "app/src/db/config_store_test_support.h"
#include "app/src/db/tools.h"
#include "app/src/models/tool.h"

namespace lumadrift::app {
namespace {

using testing::expect_error;

class ToolStoreTest : public testing::ConfigStoreTest {
 protected:
  // Fills every optional field, so a later update that leaves one unset can be seen to clear it.
  models::Tool server(std::string name, bool enabled = true) {
    models::CreateToolRequest r;
    r.name = std::move(name);
    r.type = "mcp";
    r.endpoint = "http://127.0.0.1:9/mcp";
    r.config = R"({"transport":"http"})";
    r.description = "a server";
    r.is_enabled = enabled;
    return db::create_tool(db, r);
  }
  // Reduces rows to ids so that one comparison checks both membership and order.
  std::vector<std::string> ids(const std::vector<models::Tool>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.id);
    return out;
  }
};

TEST_F(ToolStoreTest, ServersKeepTheirCredentialThroughUpdatesButNeverShowIt) {
  const auto s = server("S", false);
  EXPECT_FALSE(s.is_enabled);
  EXPECT_EQ(s.auth_token, std::nullopt);
  EXPECT_EQ(s.created_at, s.updated_at);

  db::set_tool_auth_token(db, s.id, "sealed-text");
  // Endpoint, config and description stay unset and is_enabled keeps its default of true, so this
  // update clears three columns and switches the disabled server on.
  models::CreateToolRequest change;
  change.name = "S2";
  change.type = "mcp";
  const auto u = db::update_tool(db, s.id, change);
  EXPECT_EQ(u.auth_token, "sealed-text");
  EXPECT_EQ(u.config, std::nullopt);
  EXPECT_EQ(u.description, std::nullopt);
  EXPECT_EQ(u.created_at, s.created_at);
  // Not even the key may appear in the JSON, although the struct holds the credential.
  EXPECT_EQ(models::to_json(u).find("auth_token"), std::string::npos);

  db::set_tool_auth_token(db, s.id, std::nullopt);
  EXPECT_EQ(db::get_tool(db, s.id).auth_token, std::nullopt);

  // The toggles below expect to start from enabled: the first gives off, the second on.
  ASSERT_TRUE(u.is_enabled);
  const auto off = db::toggle_tool_enabled(db, s.id);
  const auto on = db::toggle_tool_enabled(db, s.id);
  EXPECT_FALSE(off.is_enabled);
  EXPECT_TRUE(on.is_enabled);
  // Two writes in quick succession must still get different stamps.
  EXPECT_NE(on.updated_at, off.updated_at);
}

TEST_F(ToolStoreTest, ReadsByIdsAndTypes) {
  const auto a = server("a");
  const auto b = server("b");
  const auto gone = server("gone");
  db::delete_tool(db, gone.id);

  EXPECT_TRUE(db::get_tools_by_ids(db, {}).empty());
  // Five ids go in, but the unknown one, the deleted one and the repeat add nothing; b comes first
  // as the newer row.
  EXPECT_EQ(ids(db::get_tools_by_ids(db, {a.id, b.id, "missing", gone.id, a.id})),
            (std::vector<std::string>{b.id, a.id}));
  EXPECT_EQ(db::list_tools(db).size(), 12u);  // ten built-in rows and two servers
  EXPECT_EQ(ids(db::list_tools_by_type(db, "mcp")), (std::vector<std::string>{b.id, a.id}));

  const auto off = db::set_all_tools_enabled(db, "mcp", false);
  EXPECT_EQ(ids(off), (std::vector<std::string>{b.id, a.id}));
  for (const auto& t : off) EXPECT_FALSE(t.is_enabled);
  EXPECT_TRUE(db::list_enabled_tools_by_type(db, "mcp").empty());
  // Switching the servers off must leave the other type alone.
  EXPECT_EQ(db::list_enabled_tools_by_type(db, "builtin").size(), 10u);
}

TEST_F(ToolStoreTest, ADeletedServerIsBlankAndStaysUntouched) {
  const auto s = server("S");
  db::set_tool_auth_token(db, s.id, "sealed-text");
  db::delete_tool(db, s.id);
  expect_error("Tool not found: " + s.id, [&] { db::get_tool(db, s.id); });
  // The name outlives the deletion, while the type is blanked and the credential and flag become
  // NULL.
  EXPECT_EQ(column("tools", "name", s.id), "S");
  EXPECT_EQ(column("tools", "type", s.id), "");
  EXPECT_EQ(column("tools", "auth_token", s.id), std::nullopt);
  EXPECT_EQ(column("tools", "is_enabled", s.id), std::nullopt);
  // Read after the delete, so any later write that reaches the tombstone shows up as a changed
  // stamp.
  const auto stamp = column("tools", "updated_at", s.id);

  // Late writes (an OAuth sign-in finishing after the delete, a toggle, an update) leave it alone.
  db::set_tool_auth_token(db, s.id, "late-token");
  expect_error("Tool not found: " + s.id, [&] { db::toggle_tool_enabled(db, s.id); });
  models::CreateToolRequest change;
  change.name = "S";
  change.type = "mcp";
  expect_error("Tool not found: " + s.id, [&] { db::update_tool(db, s.id, change); });
  // Deleting again is silent, unlike the toggle and update above, which throw.
  db::delete_tool(db, s.id);
  EXPECT_EQ(column("tools", "auth_token", s.id), std::nullopt);
  EXPECT_EQ(column("tools", "type", s.id), "");
  EXPECT_EQ(column("tools", "is_enabled", s.id), std::nullopt);
  EXPECT_EQ(column("tools", "updated_at", s.id), stamp);
  EXPECT_TRUE(db::list_tools_by_type(db, "mcp").empty());
  expect_error("Tool not found: missing", [&] { db::toggle_tool_enabled(db, "missing"); });
}

}  // namespace
}  // namespace lumadrift::app
