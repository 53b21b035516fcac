/*
 * Runs the skill store against a test database and checks both the returned models and the raw
 * column text, since NULL, "[]" and damaged text can all read back as the same empty list. The
 * cases follow a skill from creation through switching and deletion to revival. Others cover the
 * device-local hashes and the empty file manifest.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "app/src/db/assistants.h"
#include "app/src/db/config_store_test_support.h"
#include "app/src/db/skills.h"
#include "app/src/models/assistant.h"
#include "app/src/models/provider.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/error.h"

namespace lumadrift::app {
namespace {

using testing::expect_error;

class SkillStoreTest : public testing::ConfigStoreTest {
 protected:
  // Sets only name, source and path, so the tests see what the store fills in for the rest.
  models::CreateSkillRequest request(std::string name, std::string source = "user") {
    models::CreateSkillRequest r;
    r.name = std::move(name);
    r.source = std::move(source);
    r.path = "/skills/" + r.name;
    return r;
  }
  // Joins source and name, so that one comparison covers both sort keys.
  std::vector<std::string> names(const std::vector<models::Skill>& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills) out.push_back(s.source + "/" + s.name);
    return out;
  }
};

TEST_F(SkillStoreTest, NewSkillsDefaultToEnabledAndListBySourceThenName) {
  const auto b = db::create_skill(db, request("b"));
  db::create_skill(db, request("z", "builtin"));
  db::create_skill(db, request("A"));
  // Created as b, z, A: the source decides first, then the name.
  EXPECT_EQ(names(db::list_skills(db)), (std::vector<std::string>{"builtin/z", "user/A", "user/b"}));

  EXPECT_TRUE(is_canonical_uuid(b.id));
  EXPECT_TRUE(b.allow_model_invocation && b.allow_user_invocation && b.is_enabled);
  EXPECT_EQ(column("skills", "is_enabled", b.id), "1");
  // A list that was never given is stored as NULL; the engaged but empty one below is stored as
  // "[]".
  EXPECT_EQ(column("skills", "required_tool_ids", b.id), std::nullopt);
  EXPECT_EQ(b.created_at, b.updated_at);
  // skill_from_row does not set local_path, so a skill read from the table has none.
  EXPECT_EQ(b.local_path, std::nullopt);

  auto with_lists = request("lists");
  // Engages the optional with an empty list, which is not the same as leaving it unset.
  with_lists.required_tool_ids.emplace();
  with_lists.files_manifest = {{"SKILL.md", "ab12", 42, false}, {"run.sh", "cd34", 7, true}};
  const auto s = db::create_skill_with_id(db, with_lists, std::string("abc"));
  EXPECT_EQ(s.id, "abc");
  EXPECT_EQ(column("skills", "required_tool_ids", "abc"), "[]");
  EXPECT_EQ(column("skills", "files_manifest", "abc"),
            R"([{"path":"SKILL.md","hash":"ab12","size":42,"executable":false},)"
            R"({"path":"run.sh","hash":"cd34","size":7,"executable":true}])");
  ASSERT_EQ(s.files_manifest.size(), 2u);
  EXPECT_TRUE(s.files_manifest[1].executable);

  // Only user skills carry file hashes for upload; one without files has an empty manifest.
  db::create_skill(db, request("other", "claude"));
  const auto hashes = db::live_skill_file_hashes(db);
  // The three are b, A and lists, all with source "user"; the builtin z and the claude skill are
  // left out.
  ASSERT_EQ(hashes.size(), 3u);
  // Searched by id because the query behind live_skill_file_hashes has no ORDER BY.
  const auto with_files = std::find_if(hashes.begin(), hashes.end(), [](const auto& h) { return h.first.id == "abc"; });
  ASSERT_NE(with_files, hashes.end());
  EXPECT_EQ(with_files->second, (std::vector<std::string>{"ab12", "cd34"}));
}

TEST_F(SkillStoreTest, DamagedColumnsReadAsDefaults) {
  const auto s = db::create_skill(db, request("s"));
  // Three kinds of damage: text that is not JSON, a file entry lacking most of its keys, and a
  // flag that is neither 0 nor 1. Each must fall back by itself without making get_skill fail.
  db.main().execute(
      "UPDATE skills SET required_tool_ids = 'not json', files_manifest = '[{\"path\":\"x\"}]', is_enabled = 2 "
      "WHERE id = ?",
      s.id);
  const auto read = *db::get_skill(db, s.id);
  EXPECT_TRUE(read.required_tool_ids.empty());
  EXPECT_TRUE(read.files_manifest.empty());
  EXPECT_TRUE(read.is_enabled);
}

TEST_F(SkillStoreTest, DeleteTombstonesLinksAndRevivalBringsTheRowBack) {
  // An assistant linked to the skill.
  const std::string model_id = create_model_id();
  const auto s = db::create_skill(db, request("s"));
  models::CreateAssistantRequest a;
  a.name = "A";
  a.system_prompt = "x";
  a.model_id = model_id;
  a.skill_ids = std::vector<std::string>{s.id};
  const auto assistant = db::create_assistant(db, a);
  db::set_skill_local_hash(db, s.id, "h1");

  db::delete_skill(db, s.id);
  EXPECT_EQ(db::get_skill(db, s.id), std::nullopt);
  EXPECT_TRUE(db::get_assistant(db, assistant.id)->skill_ids.empty());
  // The deletion time serves as the reference below: the link must carry the same one, and the
  // skill's updated_at must still equal it after the refused writes.
  const auto stamp = column("skills", "deleted_at", s.id);
  EXPECT_EQ(db.main().query_value<std::string>("SELECT deleted_at FROM assistant_skills WHERE skill_id = ?", s.id),
            stamp);
  const auto listed = db::list_skills_with_tombstones(db, "user");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].second);
  EXPECT_EQ(listed[0].first.path, "/skills/s");
  EXPECT_TRUE(listed[0].first.is_enabled);  // a blanked flag reads as the default
  // The device-local hash outlives the deletion and goes only through clear_skill_local_hash.
  EXPECT_EQ(db::get_skill_local_hashes(db).at(s.id), "h1");

  // The tombstone keeps the name: a new row is refused, switches pass it by, revival brings it back.
  EXPECT_THROW(db::create_skill(db, request("s")), sqlite::SqliteError);
  expect_error("Skill not found", [&] { db::update_skill(db, s.id, request("s")); });
  expect_error("Skill not found", [&] { db::toggle_skill(db, s.id); });
  // Empty because the only skill is a tombstone, which the returned live list omits.
  EXPECT_TRUE(db::set_skills_enabled(db, {s.id}, false).empty());
  db::set_all_skills_enabled(db, false);
  db::delete_skill(db, s.id);
  // Had any of the calls since the deletion reached the row, including the second delete,
  // updated_at would be newer than the stamp.
  EXPECT_EQ(column("skills", "updated_at", s.id), stamp);
  EXPECT_EQ(column("skills", "is_enabled", s.id), std::nullopt);

  auto again = request("s");
  again.description = "back";
  const auto revived = db::revive_skill(db, s.id, again);
  EXPECT_EQ(revived.id, s.id);
  // Revival leaves created_at alone, so the skill keeps its original age.
  EXPECT_EQ(revived.created_at, s.created_at);
  EXPECT_EQ(revived.description, "back");
  EXPECT_EQ(column("skills", "deleted_at", s.id), std::nullopt);
  expect_error("Skill not found", [&] { db::update_skill(db, "missing", again); });
}

TEST_F(SkillStoreTest, EnableSwitches) {
  const auto a = db::create_skill(db, request("a"));
  const auto b = db::create_skill(db, request("b"));
  EXPECT_FALSE(db::toggle_skill(db, a.id).is_enabled);
  EXPECT_TRUE(db::toggle_skill(db, a.id).is_enabled);
  expect_error("Skill not found", [&] { db::toggle_skill(db, "missing"); });

  // The unknown id is ignored instead of failing the call, unlike in toggle_skill.
  const auto after = db::set_skills_enabled(db, {b.id, "missing"}, false);
  ASSERT_EQ(after.size(), 2u);
  // The list is sorted by name, so index 0 is a, which was not selected, and index 1 is b.
  EXPECT_TRUE(after[0].is_enabled);
  EXPECT_FALSE(after[1].is_enabled);
  const auto stamp = column("skills", "updated_at", a.id);
  // An empty selection still returns both skills but must not write, which the unchanged stamp
  // confirms.
  EXPECT_EQ(db::set_skills_enabled(db, {}, false).size(), 2u);
  EXPECT_EQ(column("skills", "updated_at", a.id), stamp);
  for (const auto& s : db::set_all_skills_enabled(db, false)) EXPECT_FALSE(s.is_enabled);
}

TEST_F(SkillStoreTest, LocalHashesLiveInTheDeviceFile) {
  db::set_skill_local_hash(db, "s1", "h1");
  // The second write for s1 replaces the first, hence two entries rather than three.
  db::set_skill_local_hash(db, "s1", "h2");
  db::set_skill_local_hash(db, "s2", "h3");
  const auto hashes = db::get_skill_local_hashes(db);
  EXPECT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes.at("s1"), "h2");
  db::clear_skill_local_hash(db, "s1");
  // Clearing a hash that was never set is not an error.
  db::clear_skill_local_hash(db, "never");
  EXPECT_EQ(db::get_skill_local_hashes(db).count("s1"), 0u);
  // The synced database must not have this table at all, otherwise one device's hashes would reach
  // the others.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'skill_local_state'"), 0);
}

TEST_F(SkillStoreTest, AnEmptyFileManifestIsStoredAsAnEmptyListAndCountsAsLive) {
  const auto skill = db::create_skill(db, request("empty"));
  EXPECT_EQ(column("skills", "files_manifest", skill.id), "[]");
  const auto live = db::live_skill_file_hashes(db);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].first.id, skill.id);
  EXPECT_TRUE(live[0].second.empty());

  // An update writes the manifest through the same manifest_json, so it must not turn "[]" into
  // NULL and drop the skill from the live list.
  db::update_skill(db, skill.id, request("empty"));
  EXPECT_EQ(column("skills", "files_manifest", skill.id), "[]");
}

}  // namespace
}  // namespace lumadrift::app
