/*
 * Runs the assistant store against a test database and checks rows as well as returned values,
 * since tombstones are invisible through the store's own reads. Each test starts from a fixture
 * that has a usable model id and builds its requests from one template. Together they cover
 * creation, a deleted preset, full replacement on update, the life of a link row, and deletion.
 */
#include <set>

#include <gtest/gtest.h>

#include "app/src/db/assistants.h"
#include "app/src/db/config_store_test_support.h"
#include "app/src/db/soft_delete.h"
#include "app/src/db/system_ids.h"
#include "app/src/models/assistant.h"
#include "app/src/models/provider.h"
#include "app/src/models/skill.h"
#include "platform/sqlite/error.h"

namespace lumadrift::app {
namespace {

using testing::expect_error;

// Adds a model id, a request template and a raw view of one tool link to the shared store fixture.
class AssistantStoreTest : public testing::ConfigStoreTest {
 protected:
  AssistantStoreTest() { model_id = create_model_id(); }
  // Names no preset, so creation picks the default. Role, star and avatar type differ from the
  // fallbacks on purpose: an update that omits them has something visible to reset.
  models::CreateAssistantRequest request(std::optional<std::vector<std::string>> tools = {}) {
    models::CreateAssistantRequest r;
    r.name = "Helper";
    r.role = "guide";
    r.system_prompt = "Be brief.";
    r.model_id = model_id;
    r.tool_ids = std::move(tools);
    r.is_starred = true;
    r.avatar_type = "emoji";
    return r;
  }
  struct Link {
    std::string id, created_at, updated_at;
    bool live;
  };
  // Reads the table directly and without a liveness filter, so a tombstoned link is found too and
  // reported with `live` false. The pair must have been linked at some time; a missing row fails
  // the expectation.
  Link link(const std::string& assistant_id, const std::string& tool_id) {
    auto c = db.main().acquire();
    auto st = c->query(
        "SELECT id, created_at, updated_at, deleted_at IS NULL FROM assistant_tools WHERE assistant_id = ? AND "
        "tool_id = ?",
        assistant_id, tool_id);
    EXPECT_TRUE(st.step());
    return {st.get<std::string>(0), st.get<std::string>(1), st.get<std::string>(2), st.get<bool>(3)};
  }
  std::string model_id;
  const std::string balanced = system_uuid("lumadrift.preset.balanced");
};

TEST_F(AssistantStoreTest, CreateEmbedsTheDefaultPresetAndLinks) {
  const auto a = db::create_assistant(db, request(std::vector<std::string>{"builtin-bash", "builtin-read"}));
  EXPECT_EQ(a.model_parameter_preset_id, balanced);
  ASSERT_TRUE(a.preset);
  EXPECT_EQ(a.preset->name, "Balanced");
  // Compared as a set because links made in one call share a creation time and have no fixed
  // order.
  EXPECT_EQ(std::set<std::string>(a.tool_ids.begin(), a.tool_ids.end()),
            (std::set<std::string>{"builtin-bash", "builtin-read"}));
  EXPECT_TRUE(a.skill_ids.empty());
  EXPECT_EQ(a.created_at, a.updated_at);

  const auto b = db::create_assistant(db, request());
  const auto listed = db::list_assistants(db);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, b.id);  // newest first
  // The older assistant keeps its two tools in the list, while the newer one was made without any.
  EXPECT_EQ(listed[1].tool_ids.size(), 2u);
  EXPECT_EQ(listed[1].preset->id, balanced);

  // Without a default preset the column stays empty.
  db.main().execute("UPDATE model_parameter_presets SET is_default = 0");
  EXPECT_EQ(db::create_assistant(db, request()).model_parameter_preset_id, std::nullopt);
}

TEST_F(AssistantStoreTest, AnAssistantWhosePresetWasDeletedStaysVisible) {
  const auto a = db::create_assistant(db, request());
  // The statement's first parameter is the tombstone time and its second the preset id.
  db.main().execute(tombstone_update("model_parameter_presets", "id = ?2"), "2026-01-01T00:00:00+00:00", balanced);
  const auto got = db::get_assistant(db, a.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->preset, std::nullopt);
  // The reference outlives the preset; only the embedded copy is gone.
  EXPECT_EQ(got->model_parameter_preset_id, balanced);
  EXPECT_EQ(db::list_assistants(db).size(), 1u);
}

TEST_F(AssistantStoreTest, UpdateReplacesEveryField) {
  const auto a = db::create_assistant(db, request(std::vector<std::string>{"builtin-bash"}));
  // Sets only name, prompt and model, so the optional fields are absent and must come back reset.
  models::CreateAssistantRequest change;
  change.name = "Plain";
  change.system_prompt = "x";
  change.model_id = model_id;
  const auto u = db::update_assistant(db, a.id, change);
  EXPECT_EQ(u.role, std::nullopt);
  EXPECT_EQ(u.model_parameter_preset_id, std::nullopt);
  EXPECT_EQ(u.preset, std::nullopt);
  EXPECT_EQ(u.avatar_type, "text");
  EXPECT_FALSE(u.is_starred);
  EXPECT_EQ(u.tool_ids, std::vector<std::string>{"builtin-bash"});  // no list given: links stay
  // Turns the absent list into a present, empty one, which asks for the links to be removed.
  change.tool_ids.emplace();
  EXPECT_TRUE(db::update_assistant(db, a.id, change).tool_ids.empty());
  expect_error("Assistant not found", [&] { db::update_assistant(db, "missing", change); });
}

TEST_F(AssistantStoreTest, LinksAreOneRowPerPairRevivedWithANewStamp) {
  // "builtin-bash" is listed twice; its second upsert meets the first one's row, so two links
  // result from three ids.
  const auto a =
      db::create_assistant(db, request(std::vector<std::string>{"builtin-bash", "builtin-read", "builtin-bash"}));
  EXPECT_EQ(a.tool_ids.size(), 2u);
  const Link first = link(a.id, "builtin-read");
  EXPECT_FALSE(first.updated_at.empty());
  EXPECT_EQ(first.updated_at, first.created_at);

  // Both links are tombstoned and only "builtin-bash" is revived, which leaves "builtin-read" dead
  // with a newer update time.
  db::sync_assistant_tools(db, a.id, {"builtin-bash"});
  const Link dropped = link(a.id, "builtin-read");
  EXPECT_FALSE(dropped.live);
  EXPECT_NE(dropped.updated_at, first.updated_at);

  db::sync_assistant_tools(db, a.id, {"builtin-bash", "builtin-read"});
  const Link back = link(a.id, "builtin-read");
  EXPECT_TRUE(back.live);
  // The same id shows that the old row was revived and no second one inserted.
  EXPECT_EQ(back.id, first.id);
  // The stamps are compared as text, so this relies on later times sorting after earlier ones.
  EXPECT_GT(back.created_at, dropped.updated_at);
  EXPECT_EQ(back.updated_at, back.created_at);  // the revival is a change sync can see
  // "builtin-bash" was live all along but is restamped as well, because a replacement rewrites
  // every listed link.
  EXPECT_EQ(link(a.id, "builtin-bash").created_at, back.created_at);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_tools"), 2);

  // The store does not look the tool id up itself, so the failure arrives as an SQLite error and
  // not as the store's own.
  EXPECT_THROW(db::sync_assistant_tools(db, a.id, {"no-such-tool"}), sqlite::SqliteError);
}

TEST_F(AssistantStoreTest, DeleteTombstonesTheAssistantAndItsLinksOnce) {
  const auto a = db::create_assistant(db, request(std::vector<std::string>{"builtin-bash"}));
  db::delete_assistant(db, a.id);
  EXPECT_EQ(db::get_assistant(db, a.id), std::nullopt);
  EXPECT_TRUE(db::list_assistants(db).empty());
  const auto stamp = column("assistants", "deleted_at", a.id);
  ASSERT_TRUE(stamp);
  // Tombstoning empties the name but leaves the model id in place.
  EXPECT_EQ(column("assistants", "name", a.id), "");
  EXPECT_EQ(column("assistants", "model_id", a.id), model_id);
  EXPECT_FALSE(link(a.id, "builtin-bash").live);
  // Holds because delete_assistant binds one time for the assistant and its links.
  EXPECT_EQ(link(a.id, "builtin-bash").updated_at, *stamp);

  // A tombstone is not rewritten: not by a second delete, not by an update (which would also have
  // revived its links).
  db::delete_assistant(db, a.id);
  auto change = request(std::vector<std::string>{"builtin-bash"});
  expect_error("Assistant not found", [&] { db::update_assistant(db, a.id, change); });
  // Comparing with the first deletion's stamp shows that neither the second delete nor the refused
  // update wrote the row.
  EXPECT_EQ(column("assistants", "updated_at", a.id), stamp);
  EXPECT_EQ(column("assistants", "name", a.id), "");
  EXPECT_FALSE(link(a.id, "builtin-bash").live);
  // Passes if nothing is thrown: deleting an unknown id is not an error.
  db::delete_assistant(db, "missing");
}

}  // namespace
}  // namespace lumadrift::app
