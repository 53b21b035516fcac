/*
 * Runs the model store against a test database and checks that a pair of provider and model
 * identifier keeps one row and one id through create, update, delete and re-create. The fixture
 * registers one provider, and its request builder names the same pair each time, so repeated
 * creates meet the same row unless a test changes the request. Results are checked both through
 * the store's own reads and through raw column and count queries, which show what the returned
 * models leave out, such as deleted_at.
 */
#include <gtest/gtest.h>

#include "app/src/db/config_store_test_support.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/providers.h"
#include "app/src/db/system_ids.h"
#include "app/src/models/provider.h"
#include "platform/base/error.h"
#include "platform/sqlite/error.h"

namespace lumadrift::app {
namespace {

class ModelStoreTest : public testing::ConfigStoreTest {
 protected:
  ModelStoreTest() {
    models::CreateProviderRequest p;
    p.name = "Local";
    p.provider_type = "custom";
    // The provider has to exist before a model is added, because the models table refuses an
    // unknown provider_id.
    provider_id = db::create_provider(db, p).id;
  }
  models::CreateModelRequest request(std::string name, std::optional<std::string> description = {},
                                     std::optional<bool> starred = {}) {
    models::CreateModelRequest r;
    r.name = std::move(name);
    r.provider_id = provider_id;
    r.model_id = "llama3:8b";
    r.description = std::move(description);
    r.is_starred = starred;
    return r;
  }
  std::string provider_id;
};

TEST_F(ModelStoreTest, OnePairKeepsOneRowThroughRecreateDeleteAndRevival) {
  const auto first = db::create_model(db, request("Llama", "8B", true));
  EXPECT_EQ(first.id, system_uuid("lumadrift.model." + provider_id + ".llama3:8b"));
  EXPECT_TRUE(first.is_starred);

  // A second create of the pair replaces the payload; absent fields clear.
  const auto second = db::create_model(db, request("Llama 3"));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.name, "Llama 3");
  EXPECT_EQ(second.description, std::nullopt);
  EXPECT_FALSE(second.is_starred);
  // The update of a live row leaves created_at out of its SET list, so only updated_at moves.
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_NE(second.updated_at, first.updated_at);

  db::delete_model(db, first.id);
  const auto tomb = db::get_model(db, first.id);
  ASSERT_TRUE(tomb);
  EXPECT_TRUE(tomb->is_deleted);
  EXPECT_FALSE(tomb->is_starred);
  EXPECT_TRUE(db::list_models(db).empty());
  ASSERT_EQ(db::list_all_models(db).size(), 1u);
  const std::string deleted_at = *column("models", "deleted_at", first.id);
  db::delete_model(db, first.id);  // a second delete keeps the first time
  // The delete matches only rows whose deleted_at is NULL, so the second call changes nothing.
  EXPECT_EQ(column("models", "deleted_at", first.id), deleted_at);

  // No live row matches now, so create takes its second branch: it finds the tombstone by its pair
  // and clears both deletion marks.
  const auto revived = db::create_model(db, request("Llama again", "back"));
  EXPECT_EQ(revived.id, first.id);
  EXPECT_FALSE(revived.is_deleted);
  EXPECT_EQ(revived.created_at, first.created_at);
  EXPECT_EQ(revived.name, "Llama again");
  EXPECT_EQ(column("models", "deleted_at", first.id), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM models"), 1);
}

TEST_F(ModelStoreTest, UpdateRewritesLiveRowsOnlyAndReportsTheRest) {
  const auto model = db::create_model(db, request("Llama"));
  auto change = request("Renamed", "d", true);
  const auto updated = db::update_model(db, model.id, change);
  EXPECT_EQ(updated.name, "Renamed");
  EXPECT_TRUE(updated.is_starred);

  db::delete_model(db, model.id);
  const auto before = db::get_model(db, model.id);
  testing::expect_error("Model not found", [&] { db::update_model(db, model.id, request("Ghost", "x", true)); });
  const auto after = db::get_model(db, model.id);
  EXPECT_EQ(after->name, before->name);
  EXPECT_EQ(after->updated_at, before->updated_at);
  // The earlier update stored "d" here, so the missing value shows that the delete blanked it and
  // the refused update wrote nothing.
  EXPECT_EQ(after->description, std::nullopt);

  testing::expect_error("Model not found", [&] { db::update_model(db, "no-such-id", change); });
  db::delete_model(db, "no-such-id");  // no row: no error
}

TEST_F(ModelStoreTest, DeadRowHoldingTheDerivedIdUnderAnotherPairGivesWay) {
  const auto model = db::create_model(db, request("Llama"));
  auto moved = request("Moved");
  moved.model_id = "other";
  db::update_model(db, model.id, moved);  // the row keeps its id under a new pair
  db::delete_model(db, model.id);

  // The dead row now holds the pair with "other", so neither lookup finds it, yet it still has the
  // id derived from "llama3:8b". Create must remove it before the insert, or the two ids would
  // clash.
  const auto created = db::create_model(db, request("Llama"));
  EXPECT_EQ(created.id, model.id);
  EXPECT_EQ(created.model_id, "llama3:8b");
  EXPECT_EQ(count("SELECT COUNT(*) FROM models"), 1);
}

TEST_F(ModelStoreTest, UnknownProviderIsRefusedByTheForeignKey) {
  auto req = request("Orphan");
  req.provider_id = "missing";
  // Both lookups come back empty for this provider, so the error comes from the insert itself.
  EXPECT_THROW(db::create_model(db, req), sqlite::SqliteError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM models"), 0);
}

}  // namespace
}  // namespace lumadrift::app
