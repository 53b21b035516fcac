/*
 * Runs the preset store against a test database that already holds the system presets, with the
 * balanced one as default. The fixture creates presets through the store, lists names in store
 * order and counts default rows by direct SQL, so a test can compare what the store reports with
 * what the table holds. The tests cover list order, moving the default flag, partial updates,
 * protection of system presets, the order of deletion refusals and unreadable stored JSON. Some
 * write to the table directly to plant values or fixed timestamps.
 */
#include <thread>

#include <gtest/gtest.h>

#include "app/src/db/assistants.h"
#include "app/src/db/config_store_test_support.h"
#include "app/src/db/parameter_presets.h"
#include "app/src/db/system_ids.h"
#include "app/src/models/assistant.h"
#include "app/src/models/provider.h"
#include "platform/sqlite/error.h"

namespace lumadrift::app {
namespace {

using testing::expect_error;

class PresetStoreTest : public testing::ConfigStoreTest {
 protected:
  // The temperature is set here so that the deletion test can see the column turn from 0.5 into
  // NULL.
  models::ModelParameterPreset create(std::string name, bool is_default = false) {
    models::CreateModelParameterPresetRequest r;
    r.name = std::move(name);
    r.temperature = 0.5;
    r.is_default = is_default;
    return db::create_model_parameter_preset(db, r);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : db::list_model_parameter_presets(db)) out.push_back(p.name);
    return out;
  }
  // Has no filter on deleted_at, so a tombstone still carrying the flag would be counted as well.
  int64_t defaults() { return count("SELECT COUNT(*) FROM model_parameter_presets WHERE is_default = 1"); }
  // Derived from fixed keys, which must match those of the seeded rows, because the tests fetch
  // system presets by these ids.
  const std::string balanced = system_uuid("lumadrift.preset.balanced");
  const std::string precise = system_uuid("lumadrift.preset.precise");
};

TEST_F(PresetStoreTest, ListsDefaultThenSystemThenUserPresetsByName) {
  create("zeta");
  create("Alpha");
  EXPECT_EQ(names(), (std::vector<std::string>{"Balanced", "Creative", "Precise", "Alpha", "zeta"}));
  // Index 4 is "zeta", the last name in the list just checked. Balanced comes first by name as
  // well as by being default, so only this move shows that the default outranks both the system
  // group and the name order.
  db::set_default_model_parameter_preset(db, db::list_model_parameter_presets(db)[4].id);
  EXPECT_EQ(names(), (std::vector<std::string>{"zeta", "Balanced", "Creative", "Precise", "Alpha"}));
}

TEST_F(PresetStoreTest, TheDefaultMovesAsOneChange) {
  // Keeps the row as it was before the move, so its updated_at can be compared afterwards.
  const auto before = *db::get_model_parameter_preset(db, balanced);
  const auto made = db::set_default_model_parameter_preset(db, precise);  // a system preset may be the default
  EXPECT_TRUE(made.is_default);
  const auto old = *db::get_model_parameter_preset(db, balanced);
  EXPECT_FALSE(old.is_default);
  // The preset that loses the flag is stamped too, so one move changes two rows.
  EXPECT_NE(old.updated_at, before.updated_at);
  EXPECT_EQ(defaults(), 1);

  create("Mine", true);
  EXPECT_EQ(db::get_default_model_parameter_preset(db)->name, "Mine");
  EXPECT_EQ(defaults(), 1);

  // A new default whose insert is refused (name taken) leaves the old default in place.
  EXPECT_THROW(create("Mine", true), sqlite::SqliteError);
  // If the old flag had been cleared and the failed insert had not undone that, there would be no
  // default here and the count would be 0.
  EXPECT_EQ(db::get_default_model_parameter_preset(db)->name, "Mine");
  EXPECT_EQ(defaults(), 1);

  expect_error("Preset not found", [&] { db::set_default_model_parameter_preset(db, "missing"); });

  // Making the default the default again writes nothing: no row's updated_at moves.
  db.main().execute("UPDATE model_parameter_presets SET updated_at = '2020-01-01T00:00:00Z'");
  // The inner call supplies the id of "Mine", which already has the flag. With every row stamped
  // 2020 beforehand, any write made by the store would show up as a different updated_at.
  const auto again = db::set_default_model_parameter_preset(db, db::get_default_model_parameter_preset(db)->id);
  EXPECT_EQ(again.name, "Mine");
  EXPECT_EQ(again.updated_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM model_parameter_presets WHERE updated_at != '2020-01-01T00:00:00Z'"), 0);
}

TEST_F(PresetStoreTest, ConcurrentDefaultChangesLeaveExactlyOneDefault) {
  // Mixes two user presets with two system presets, since either kind may hold the flag.
  const std::vector<std::string> ids = {create("a").id, create("b").id, balanced, precise};
  std::vector<std::thread> writers;
  for (size_t t = 0; t < ids.size(); ++t) {
    // The index is copied because the loop goes on changing it while the thread runs. The rest is
    // captured by reference and stays alive, as the threads are joined inside this test.
    writers.emplace_back([&, t] {
      // Each thread starts at its own offset: thread 1 sets ids 1, 2, 3, 0, 1 and so on. Together
      // the four make 80 changes that compete for the flag. An exception leaving a thread would
      // end the process, so the calls must also succeed under contention.
      for (int i = 0; i < 20; ++i) db::set_default_model_parameter_preset(db, ids[(t + i) % ids.size()]);
    });
  }
  // Counting has to wait for all writers, or a change could still be under way.
  for (auto& w : writers) w.join();
  EXPECT_EQ(defaults(), 1);
}

TEST_F(PresetStoreTest, UpdateWritesOnlyTheGivenFields) {
  models::CreateModelParameterPresetRequest r;
  r.name = "Mine";
  r.description = "about";
  r.top_p = 0.9;
  r.additional_params = models::RawJson{R"({"seed":7})"};
  const auto preset = db::create_model_parameter_preset(db, r);
  EXPECT_EQ(preset.additional_params->text, R"({"seed":7})");

  // An empty request returns the row unchanged, including its timestamp.
  EXPECT_EQ(db::update_model_parameter_preset(db, preset.id, {}).updated_at, preset.updated_at);

  // Three states matter for a nullable field: not given keeps the column, given but empty clears
  // it, given with a value replaces it.
  models::UpdateModelParameterPresetRequest change;
  change.description.emplace();  // JSON null: clear
  change.temperature.emplace(1.5);
  const auto updated = db::update_model_parameter_preset(db, preset.id, change);
  EXPECT_EQ(updated.description, std::nullopt);
  EXPECT_EQ(updated.temperature, 1.5);
  EXPECT_EQ(updated.top_p, 0.9);  // absent: kept
  EXPECT_EQ(updated.additional_params->text, R"({"seed":7})");
  EXPECT_NE(updated.updated_at, preset.updated_at);

  // Giving up the default flag leaves no default at all.
  models::UpdateModelParameterPresetRequest make_default;
  make_default.is_default = true;
  db::update_model_parameter_preset(db, preset.id, make_default);
  // Reuses the request, in which the flag is still the only field given.
  make_default.is_default = false;
  db::update_model_parameter_preset(db, preset.id, make_default);
  EXPECT_EQ(db::get_default_model_parameter_preset(db), std::nullopt);
}

TEST_F(PresetStoreTest, SystemPresetsAreNotChanged) {
  models::UpdateModelParameterPresetRequest change;
  // Asks for two changes at once, so the checks below can show that neither the name nor the flag
  // was written before the refusal.
  change.is_default = true;
  change.name = "Renamed";
  expect_error("Cannot modify system presets", [&] { db::update_model_parameter_preset(db, precise, change); });
  EXPECT_EQ(db::get_model_parameter_preset(db, precise)->name, "Precise");
  // The flag can reach a system preset through the set-default call, but not through an update.
  EXPECT_TRUE(db::get_model_parameter_preset(db, balanced)->is_default);
  expect_error("Preset not found", [&] { db::update_model_parameter_preset(db, "missing", change); });
}

TEST_F(PresetStoreTest, DeletionRefusalsComeInOrder) {
  // This preset is both system and default, so the message shows that the system check comes
  // first.
  expect_error("Cannot delete system presets", [&] { db::delete_model_parameter_preset(db, balanced); });
  const auto mine = create("Mine", true);
  expect_error("Cannot delete the default preset; set another default first",
               [&] { db::delete_model_parameter_preset(db, mine.id); });
  // Takes the flag off "Mine"; otherwise the default refusal would hide the one about assistants.
  db::set_default_model_parameter_preset(db, balanced);

  // Two live assistants use it, a deleted one does not count.
  const std::string model_id = create_model_id();
  models::CreateAssistantRequest a;
  a.name = "A";
  a.system_prompt = "s";
  a.model_id = model_id;
  a.model_parameter_preset_id = mine.id;
  db::create_assistant(db, a);
  db::create_assistant(db, a);
  // Created and deleted at once: three assistants have named the preset, but the message must say
  // 2.
  db::delete_assistant(db, db::create_assistant(db, a).id);
  expect_error("Cannot delete preset: 2 assistant(s) are using it",
               [&] { db::delete_model_parameter_preset(db, mine.id); });
  for (const auto& assistant : db::list_assistants(db)) db::delete_assistant(db, assistant.id);

  db::delete_model_parameter_preset(db, mine.id);
  EXPECT_EQ(db::get_model_parameter_preset(db, mine.id), std::nullopt);
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(column("model_parameter_presets", "name", mine.id), "Mine");
  // The tombstone keeps the row and its name but loses the 0.5 given at creation.
  EXPECT_EQ(column("model_parameter_presets", "temperature", mine.id), std::nullopt);
  EXPECT_THROW(create("Mine"), sqlite::SqliteError);  // a tombstone keeps its name
  // A second deletion is reported as not found, unlike the silent repeat of some other stores.
  expect_error("Preset not found", [&] { db::delete_model_parameter_preset(db, mine.id); });
}

TEST_F(PresetStoreTest, StoredAdditionalParamsThatAreNotJsonReadAsAbsent) {
  const auto preset = create("Mine");
  // Written by direct SQL to plant text that does not parse as JSON. The preset itself must still
  // load, with just this field absent.
  db.main().execute("UPDATE model_parameter_presets SET additional_params = '{oops' WHERE id = ?", preset.id);
  EXPECT_EQ(db::get_model_parameter_preset(db, preset.id)->additional_params, std::nullopt);
  // Nested deeper than any JSON the program reads: it would break the page that shows it.
  const std::string deep = "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  // The brackets balance, so it is the 10000 levels of nesting and not the syntax that makes the
  // text unreadable.
  db.main().execute("UPDATE model_parameter_presets SET additional_params = ? WHERE id = ?", deep, preset.id);
  EXPECT_EQ(db::get_model_parameter_preset(db, preset.id)->additional_params, std::nullopt);
}

}  // namespace
}  // namespace lumadrift::app
