/*
 * Tests the prompt store for list order, for what an update or a star toggle leaves alone, and for
 * the finality of deletion. Prompts are made through the store, and raw column reads show what a
 * tombstone still holds once the store no longer returns it.
 */
#include <gtest/gtest.h>

#include "app/src/db/config_store_test_support.h"
#include "app/src/db/prompts.h"
#include "app/src/models/prompt.h"

namespace lumadrift::app {
namespace {

using testing::expect_error;

class PromptStoreTest : public testing::ConfigStoreTest {
 protected:
  // The description is always filled in, so that the update test can see it cleared.
  models::Prompt create(std::string name, std::optional<std::string> category, std::optional<bool> system = {}) {
    models::CreatePromptRequest r;
    r.name = std::move(name);
    r.content = "text";
    r.description = "about";
    r.category = std::move(category);
    r.is_system = system;
    return db::create_prompt(db, r);
  }
  std::vector<std::string> names(const std::vector<models::Prompt>& prompts) {
    std::vector<std::string> out;
    for (const auto& p : prompts) out.push_back(p.name);
    return out;
  }
};

TEST_F(PromptStoreTest, ListsByCategoryThenNameWithUncategorisedFirst) {
  create("w", "Writing");
  create("c", "coding");
  create("none", std::nullopt);
  create("Zed", "Writing");
  create("apple", "Writing");
  create("blank", "");
  // NULL comes first, then "", then "Writing" before "coding", because capitals sort ahead of
  // small letters; "Zed" precedes "apple" for the same reason.
  EXPECT_EQ(names(db::list_prompts(db)), (std::vector<std::string>{"none", "blank", "Zed", "apple", "w", "c"}));
  EXPECT_EQ(names(db::list_prompts_by_category(db, "Writing")), (std::vector<std::string>{"Zed", "apple", "w"}));
  // "none" is missing here, as an absent category does not equal an empty one.
  EXPECT_EQ(names(db::list_prompts_by_category(db, "")), (std::vector<std::string>{"blank"}));
  EXPECT_TRUE(db::list_prompts_by_category(db, "nothing").empty());
}

TEST_F(PromptStoreTest, UpdateAndToggleKeepWhatTheyDoNotOwn) {
  const auto p = create("Sys", "Cat", true);
  EXPECT_TRUE(p.is_system);
  EXPECT_FALSE(p.is_starred);
  EXPECT_EQ(p.created_at, p.updated_at);

  const auto starred = db::toggle_prompt_star(db, p.id);
  EXPECT_TRUE(starred.is_starred);
  EXPECT_EQ(starred.name, "Sys");
  EXPECT_TRUE(starred.is_system);

  // Leaves out description, category and the system flag, each of which the prompt had until now.
  models::CreatePromptRequest change;
  change.name = "Plain";
  change.content = "new";
  const auto updated = db::update_prompt(db, p.id, change);
  EXPECT_FALSE(updated.is_system);  // left out: an ordinary prompt now
  EXPECT_EQ(updated.description, std::nullopt);
  EXPECT_EQ(updated.category, std::nullopt);
  // The star set before the update survives, since a request has no say over it.
  EXPECT_TRUE(updated.is_starred);
  EXPECT_EQ(updated.created_at, p.created_at);

  const auto unstarred = db::toggle_prompt_star(db, p.id);
  EXPECT_FALSE(unstarred.is_starred);
  EXPECT_NE(unstarred.updated_at, updated.updated_at);
  expect_error("Prompt not found", [&] { db::toggle_prompt_star(db, "missing"); });
  expect_error("Prompt not found", [&] { db::update_prompt(db, "missing", change); });
}

TEST_F(PromptStoreTest, DeletedPromptsStayDeletedAndUntouched) {
  const auto p = create("Sys", "Cat", true);  // system prompts may be deleted too
  db::delete_prompt(db, p.id);
  EXPECT_EQ(db::get_prompt(db, p.id), std::nullopt);
  EXPECT_TRUE(db::list_prompts(db).empty());
  EXPECT_TRUE(db::list_prompts_by_category(db, "Cat").empty());
  EXPECT_EQ(column("prompts", "name", p.id), "Sys");
  // Content is emptied to "" while the star becomes NULL; the name alone stays readable among
  // these three.
  EXPECT_EQ(column("prompts", "content", p.id), "");
  EXPECT_EQ(column("prompts", "is_starred", p.id), std::nullopt);
  // The stamp written by the deletion, against which the later attempts are measured.
  const auto stamp = column("prompts", "updated_at", p.id);

  models::CreatePromptRequest change;
  change.name = "Back?";
  change.content = "no";
  expect_error("Prompt not found", [&] { db::update_prompt(db, p.id, change); });
  expect_error("Prompt not found", [&] { db::toggle_prompt_star(db, p.id); });
  // Silent, unlike the two calls above, and it must not renew the stamp.
  db::delete_prompt(db, p.id);
  EXPECT_EQ(column("prompts", "name", p.id), "Sys");
  EXPECT_EQ(column("prompts", "updated_at", p.id), stamp);
  // Equal to updated_at because the deletion writes one time to both columns.
  EXPECT_EQ(column("prompts", "deleted_at", p.id), stamp);
}

}  // namespace
}  // namespace lumadrift::app
