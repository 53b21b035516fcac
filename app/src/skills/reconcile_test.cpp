// Reconciliation of skill folders with the skills table and the device-local hashes, on a real
// database and real folders. Synced installation reads blobs through a small stand-in for the sync
// encryption ("ENC:" + plaintext), which is all reconciliation relies on.

#include "app/src/skills/reconcile.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/db/assistants.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/providers.h"
#include "app/src/db/settings.h"
#include "app/src/db/skills.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/skills/manifest.h"
#include "platform/base/blake3.h"
#include "platform/log/logger.h"

namespace lumadrift::app::skills {
namespace {

namespace fs = std::filesystem;

// Replaces any earlier content, so writing the same path again is how a test edits a skill. Binary
// mode keeps the bytes exact, which matters because blobs and manifests are compared by hash.
void write(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}
// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison, not as an exception.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The description follows from the name, so a test that passes only another body changes the
// folder's hash and instructions but leaves name and description alone.
std::string skill_md(std::string_view name, std::string_view body = "Do it.") {
  return fmt::format("---\nname: {}\ndescription: about {}\n---\n{}", name, name, body);
}

// GoogleTest builds a new fixture for each test. The base class is constructed first, so `dir`
// exists when the initializers of `roots` and `cloud` use it, and the built-in, home, data and
// cloud trees all lie below it.
class ReconcileTest : public testing::StoreTest {
 protected:
  SkillRoots roots = SkillRoots::make(dir.path() / "builtin", dir.path() / "home", dir.path() / "data");
  fs::path cloud = dir.path() / "cloud";

  // Built anew for each pass, so a source switched on or off in the settings takes effect at the
  // next `run`. It also creates the user root.
  std::vector<ScanDirectory> scan() { return build_scan_directories(db, roots); }
  // Without an argument the pass has no blob access, so a synced row whose folder is missing here
  // is counted as deferred and not installed.
  ReconcileOutcome run(const std::optional<BlobAccess>& access = std::nullopt) {
    return reconcile_skills(db, roots, scan(), access);
  }
  fs::path user(std::string_view name) { return roots.user_root / name; }
  // Skips tombstones, so an empty result means that no live row has the name; a deleted row may
  // still exist under it.
  std::optional<models::Skill> row_by_name(const std::string& name, const std::string& source = "user") {
    for (auto& [row, dead] : db::list_skills_with_tombstones(db, source))
      if (row.name == name && !dead) return row;
    return std::nullopt;
  }
  // Returns an optional so that a test can compare it directly with a row's `content_hash`, which
  // is optional too.
  std::optional<std::string> local_hash(const std::string& id) {
    auto all = db::get_skill_local_hashes(db);
    auto it = all.find(id);
    return it == all.end() ? std::nullopt : std::optional(it->second);
  }
  // The decoder has three outcomes: "FOREIGN..." raises BlobCorrupt, other bytes without the
  // prefix raise a plain Error, and "ENC:print(1)" yields "print(1)". FOREIGN is tested first
  // because it lacks the prefix as well and would otherwise end in the plain Error.
  BlobAccess access() {
    return BlobAccess{cloud, [](std::string_view, std::string_view bytes) -> std::string {
                        if (bytes.starts_with("FOREIGN")) throw BlobCorrupt("unknown blob format");
                        if (!bytes.starts_with("ENC:")) throw Error("decryption failed (wrong key or tampered data)");
                        return std::string(bytes.substr(4));
                      }};
  }
  // A user skill as another device would have synced it: its row and its blobs.
  models::Skill synced(const std::string& name, const std::string& folder,
                       std::vector<std::pair<std::string, std::string>> files) {
    models::CreateSkillRequest req;
    req.name = name;
    req.source = "user";
    req.path = folder;
    for (auto& [path, content] : files) {
      // The digest and the size describe the plain content, while the blob stored under that
      // digest carries the "ENC:" prefix. A reader must therefore decode a blob before checking it
      // against its name.
      const auto hash = blake3_hex(std::string_view(content));
      req.files_manifest.push_back({path, hash, content.size(), false});
      write(cloud / "blobs" / hash, "ENC:" + content);
    }
    req.content_hash = manifest_hash(req.files_manifest);
    req.cached_instructions = "synced";
    // Only the row is created, with no folder and no local hash. That is what sends it to
    // `materialize_or_defer` in `row_without_folder`; with a local hash it would count as a folder
    // removed here.
    return db::create_skill(db, req);
  }
};

TEST_F(ReconcileTest, NewUserFolderGetsARowAndTheNextPassWritesNothing) {
  write(user("notes") / "SKILL.md", skill_md("Notes"));
  auto first = run();
  EXPECT_TRUE(first.changed);
  auto row = row_by_name("Notes");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->path, "notes");
  EXPECT_EQ(row->files_manifest.size(), 1u);
  EXPECT_EQ(local_hash(row->id), row->content_hash);
  EXPECT_EQ(row->cached_instructions, "Do it.");
  // Row, folder and local hash now agree, so `row_with_folder` takes its first branch and writes
  // nothing. The unchanged `updated_at` below would expose a needless rewrite.
  auto second = run();
  EXPECT_FALSE(second.changed);
  EXPECT_EQ(row_by_name("Notes")->updated_at, row->updated_at);

  // Edited here: adopted, the user's switch kept.
  db::toggle_skill(db, row->id);
  // The folder's hash now differs from both the row's and the local one, which still equal each
  // other. That is a change on this side only, so the folder is adopted without the both-sides
  // warning.
  write(user("notes") / "SKILL.md", skill_md("Notes", "Do it better."));
  EXPECT_TRUE(run().changed);
  auto edited = row_by_name("Notes");
  EXPECT_EQ(edited->cached_instructions, "Do it better.");
  EXPECT_FALSE(edited->is_enabled);
  EXPECT_EQ(local_hash(row->id), edited->content_hash);

  // Removed here: tombstoned, local hash forgotten.
  fs::remove_all(user("notes"));
  log::LogCapture capture;
  // The local hash proves that the folder was once here, and no other folder is named Notes, so
  // the row is deleted instead of being treated as still to be installed.
  EXPECT_TRUE(run().changed);
  EXPECT_FALSE(row_by_name("Notes"));
  EXPECT_FALSE(local_hash(row->id));
  EXPECT_TRUE(capture.contains("[skills] Skill folder 'notes' was removed here; deleting the skill"));
}

TEST_F(ReconcileTest, RenamingAnInstalledFolderKeepsItsRowAndAssistantLinks) {
  write(user("old-name") / "SKILL.md", skill_md("Writer"));
  run();
  const auto row = row_by_name("Writer");
  models::CreateProviderRequest p;
  p.name = "local";
  p.provider_type = "ollama";
  models::CreateModelRequest m;
  m.name = "m";
  m.provider_id = db::create_provider(db, p).id;
  m.model_id = "m";
  models::CreateAssistantRequest a;
  a.name = "helper";
  a.model_id = db::create_model(db, m).id;
  // The assistant refers to the skill by id, so the link survives only if the rename keeps the row
  // and does not make a new one.
  a.skill_ids = std::vector<std::string>{row->id};
  const auto assistant = db::create_assistant(db, a).id;

  // Only the directory moves; its front matter still says Writer. `orphan_folder_for` finds it by
  // that name, and `claimed_` keeps the later loop over folders from handling "new-name" again.
  fs::rename(user("old-name"), user("new-name"));
  log::LogCapture capture;
  EXPECT_TRUE(run().changed);
  const auto moved = row_by_name("Writer");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->id, row->id);
  EXPECT_EQ(moved->path, "new-name");
  EXPECT_EQ(db::get_assistant_skill_ids(db, assistant), std::vector<std::string>{row->id});
  EXPECT_FALSE(capture.contains("Failed to index"));
  EXPECT_FALSE(run().changed);
}

TEST_F(ReconcileTest, ANameTakenByAnotherUserSkillIsReportedForThatSkillAlone) {
  write(user("a") / "SKILL.md", skill_md("Alpha"));
  write(user("b") / "SKILL.md", skill_md("Beta"));
  run();
  // The folder is still matched to Beta's row by its path "b", so the pass tries to give that row
  // the name Alpha, which the row of "a" holds.
  write(user("b") / "SKILL.md", skill_md("Alpha"));  // now collides with a's row
  write(user("c") / "SKILL.md", skill_md("Gamma"));
  log::LogCapture capture;
  ReconcileOutcome out;
  ASSERT_NO_THROW(out = run());
  EXPECT_TRUE(capture.contains("Failed to index 'Alpha'"));
  // Rows are handled before folders without a row, so "c" comes after the failure on "b". Its row
  // shows that the pass went on.
  EXPECT_TRUE(row_by_name("Gamma"));
  EXPECT_EQ(row_by_name("Beta")->path, "b");
  EXPECT_NO_THROW(run());
}

TEST_F(ReconcileTest, TwoSameNameFoldersOfOneSourceSettle) {
  const fs::path ext = dir.path() / "home" / ".claude/skills";
  write(ext / "one" / "SKILL.md", skill_md("Twin", "first"));
  write(ext / "two" / "SKILL.md", skill_md("Twin", "second"));
  // `index_source` reads the rows once, before its loop. In this first pass neither folder finds a
  // row, so both try to create one, and the row of "one" must be what remains.
  run();
  const auto row = row_by_name("Twin", "claude");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->path, "one");
  // Both folders now find the same row by name, and `kept` lets only "one" have it. Without that
  // check "two" would overwrite the row in one pass and "one" would take it back in the next, so
  // each pass would report a change.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(run().changed) << "pass " << i;
  EXPECT_EQ(row_by_name("Twin", "claude")->path, "one");
}

TEST_F(ReconcileTest, ExternalAndBuiltinRowsFollowTheirFolders) {
  const fs::path ext = dir.path() / "home" / ".agents/skills";
  write(ext / "x" / "SKILL.md", skill_md("Ext"));
  write(roots.builtin_root / "b" / "SKILL.md", "---\nid: 0193f0a0-5c1e-7d2a-9b61-4e8f2a7c3d10\nname: Built\n---\nb");
  run();
  EXPECT_EQ(row_by_name("Built", "builtin")->id, "0193f0a0-5c1e-7d2a-9b61-4e8f2a7c3d10");
  EXPECT_TRUE(row_by_name("Built", "builtin")->files_manifest.empty());
  // Renamed in its front matter: found again by id.
  write(roots.builtin_root / "b" / "SKILL.md", "---\nid: 0193f0a0-5c1e-7d2a-9b61-4e8f2a7c3d10\nname: Renamed\n---\nb");
  run();
  // No row is named Renamed before this pass, so a lookup by name alone would miss it. The id from
  // the front matter is tried first.
  EXPECT_EQ(row_by_name("Renamed", "builtin")->id, "0193f0a0-5c1e-7d2a-9b61-4e8f2a7c3d10");
  // A built-in skill gone from the resources keeps its row; an external one loses it.
  fs::remove_all(roots.builtin_root / "b");
  fs::remove_all(ext / "x");
  log::LogCapture capture;
  run();
  EXPECT_TRUE(row_by_name("Renamed", "builtin"));
  EXPECT_FALSE(row_by_name("Ext", "agents"));
  EXPECT_TRUE(capture.contains("[skills] Removing stale skill 'Ext' (agents)"));
  // A switched-off source loses its rows silently; switched on again they come back by name.
  write(ext / "x" / "SKILL.md", skill_md("Ext"));
  run();
  const auto id = row_by_name("Ext", "agents")->id;
  // The source drops out of the scan list, so its rows are removed by the last loop of
  // `reconcile_skills` and not by `index_source`.
  db::set_setting(db, "skill_source_agents_enabled", "false");
  EXPECT_TRUE(run().changed);
  EXPECT_FALSE(row_by_name("Ext", "agents"));
  // Only the exact text "false" switches a source off, so "False" counts as on.
  db::set_setting(db, "skill_source_agents_enabled", "False");
  run();
  // This folder carries no id, so it finds its tombstone by name, and the revived row keeps its
  // old id.
  EXPECT_EQ(row_by_name("Ext", "agents")->id, id);
}

// The user's switch outlives edits of a built-in or external folder; a row revived because its
// folder came back starts switched on.
TEST_F(ReconcileTest, ASwitchedOffSkillStaysOffWhenItsFolderChanges) {
  const fs::path ext = dir.path() / "home" / ".agents/skills";
  const struct {
    const char* source;
    fs::path folder;
  } cases[] = {{"builtin", roots.builtin_root / "b"}, {"agents", ext / "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    write(c.folder / "SKILL.md", skill_md(std::string("S-") + c.source));
    run();
    const auto row = row_by_name(std::string("S-") + c.source, c.source);
    ASSERT_TRUE(row);
    // After the edit below, `index_source` must copy this switch from the row into the request,
    // because the request is built from the folder alone.
    db::toggle_skill(db, row->id);
    write(c.folder / "SKILL.md", skill_md(std::string("S-") + c.source, "Changed."));
    EXPECT_TRUE(run().changed);
    const auto edited = row_by_name(std::string("S-") + c.source, c.source);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->cached_instructions, "Changed.");
    EXPECT_FALSE(edited->is_enabled);
  }
  fs::remove_all(ext / "x");
  run();
  write(ext / "x" / "SKILL.md", skill_md("S-agents", "Back."));
  // The row is a tombstone by now. The revive branch does not copy the old switch, so the skill
  // comes back switched on.
  run();
  ASSERT_TRUE(row_by_name("S-agents", "agents"));
  EXPECT_TRUE(row_by_name("S-agents", "agents")->is_enabled);
}

// A local hash that cannot be written ends the run with an error the caller answers, on every path
// that records one: a new folder, an edited folder, a renamed folder and a folder revived after
// another device deleted its row. A new folder's row does not stay live without its hash (it would
// read as a synced skill still to be installed); every case settles at the next pass.
TEST_F(ReconcileTest, ALocalHashThatCannotBeWrittenIsReportedAndTheNextPassSettles) {
  const struct {
    const char* name;
    std::function<void()> before;  // runs with writes allowed
    std::function<void()> change;  // what the failing pass finds
    const char* folder;            // where the skill's folder is afterwards
  } cases[] = {
      {"New", [] {}, [&] { write(user("new") / "SKILL.md", skill_md("New")); }, "new"},
      {"Edited", [&] { write(user("edited") / "SKILL.md", skill_md("Edited")); },
       [&] { write(user("edited") / "SKILL.md", skill_md("Edited", "Changed.")); }, "edited"},
      {"Renamed", [&] { write(user("renamed") / "SKILL.md", skill_md("Renamed")); },
       [&] { fs::rename(user("renamed"), user("renamed-2")); }, "renamed-2"},
      {"Revived", [&] { write(user("revived") / "SKILL.md", skill_md("Revived")); },
       [&] {
         // The local hash stays behind, as it would after a deletion on another device. The edit
         // on the next line makes the folder differ from that hash; without it the pass would move
         // the folder to the trash instead of reviving the row.
         db::delete_skill(db, row_by_name("Revived")->id);  // on another device
         write(user("revived") / "SKILL.md", skill_md("Revived", "Edited here."));
       },
       "revived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    run();
    c.change();
    // The triggers make each write to the local hash table fail while reads still work. Folders
    // from earlier cases already match their hashes and need no write, so the error belongs to the
    // current case.
    db.local().execute(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON skill_local_state BEGIN SELECT RAISE(ABORT, 'refused'); END");
    db.local().execute(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON skill_local_state BEGIN SELECT RAISE(ABORT, 'refused'); END");
    try {
      run();
      ADD_FAILURE() << "the failed record was not reported";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), fmt::format("Failed to record skill '{}' on this device: refused", c.name));
    }
    // Both triggers must be gone before the next run, which has to record the hash, and before the
    // next case prepares its folder.
    db.local().execute("DROP TRIGGER refuse_insert");
    db.local().execute("DROP TRIGGER refuse_update");
    EXPECT_NO_THROW(run());
    const auto row = row_by_name(c.name);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->path, c.folder);
    EXPECT_EQ(local_hash(row->id), row->content_hash);
    EXPECT_FALSE(run().changed);
  }
  // Tombstones are counted too, so four rows for four cases show that none was duplicated. The New
  // case leaves a tombstone after its failed pass, and the next pass revives it by name.
  EXPECT_EQ(db::list_skills_with_tombstones(db, "user").size(), 4u);
}

TEST_F(ReconcileTest, SyncedSkillsAreInstalledDeferredOrRefused) {
  const auto row =
      synced("Shared", "shared", {{"SKILL.md", "---\nname: Shared\n---\nsynced"}, {"lib/a.py", "print(1)"}});
  // No sync running: counted, nothing written.
  auto out = run();
  EXPECT_EQ(out.deferred, 1u);
  EXPECT_FALSE(fs::exists(user("shared")));

  log::LogCapture capture;
  out = run(access());
  EXPECT_EQ(out.deferred, 0u);
  EXPECT_TRUE(out.changed);
  EXPECT_EQ(read(user("shared") / "lib/a.py"), "print(1)");
  EXPECT_EQ(local_hash(row.id), row.content_hash);
  // The manifest rebuilt from the installed files gives the row's own hash, so a later pass sees
  // the folder as unchanged and not as edited here.
  EXPECT_EQ(manifest_hash(build_manifest(user("shared"))), row.content_hash);
  EXPECT_TRUE(capture.contains("[skills] Fetched 'Shared' from sync"));
}

TEST_F(ReconcileTest, BadBlobsDeferAndForeignBlobsAskForTheKey) {
  const auto missing = synced("Missing", "missing", {{"SKILL.md", "m"}});
  // The three rows fail at different steps: this blob is absent, the next cannot be decoded, and
  // the last decodes to text whose hash is not its file name.
  fs::remove(cloud / "blobs" / missing.files_manifest[0].hash);
  const auto foreign = synced("Foreign", "foreign", {{"SKILL.md", "f"}});
  write(cloud / "blobs" / foreign.files_manifest[0].hash, "FOREIGN");
  const auto wrong = synced("Wrong", "wrong", {{"SKILL.md", "w"}});
  write(cloud / "blobs" / wrong.files_manifest[0].hash, "ENC:not the content");
  log::LogCapture capture;
  const auto out = run(access());
  // All three are counted, so one bad blob does not keep the pass from reaching the other rows.
  EXPECT_EQ(out.deferred, 3u);
  EXPECT_TRUE(out.needs_unlock);
  EXPECT_TRUE(capture.contains("does not match its digest"));
  for (auto name : {"missing", "foreign", "wrong"}) EXPECT_FALSE(fs::exists(user(name))) << name;
  // No staging folder is left behind.
  for (const auto& e : fs::directory_iterator(roots.user_root)) ADD_FAILURE() << e.path();
}

TEST_F(ReconcileTest, SyncedRowsStayInsideTheUserRoot) {
  // Rows are outside input: a folder name, a file path or a digest that points elsewhere is refused.
  models::CreateSkillRequest req;
  req.name = "Escape";
  req.source = "user";
  req.path = "..";
  // Sixty-four letters have the length of a real digest, so the path ".." is the part of this row
  // that is out of order.
  req.content_hash = std::string(64, 'a');
  req.files_manifest = {{"SKILL.md", std::string(64, 'a'), 1, false}};
  db::create_skill(db, req);
  synced("Climb", "climb", {{"../../outside.txt", "x"}});
  const auto traversal = synced("Digest", "digest", {{"SKILL.md", "d"}});
  // Written straight into the table because `synced` computes each digest from the content and so
  // cannot produce one that looks like a path.
  exec("UPDATE skills SET files_manifest = ? WHERE id = ?",
       R"([{"path":"SKILL.md","hash":"../../../cloud-secret","size":1,"executable":false}])", traversal.id);
  write(cloud / "cloud-secret", "ENC:d");
  models::CreateSkillRequest huge;
  huge.name = "Huge";
  huge.source = "user";
  huge.path = "huge";
  huge.content_hash = std::string(64, 'b');
  // Each entry has a plain name and a digest of normal length, so what sets this list apart is its
  // 501 entries.
  for (int i = 0; i < 501; ++i)
    huge.files_manifest.push_back({"f" + std::to_string(i), std::string(64, 'b'), 1, false});
  db::create_skill(db, huge);

  log::LogCapture capture;
  const auto out = run(access());
  // An unusable row is refused, not postponed: unlike a row with a bad blob, it does not add to
  // `deferred`.
  EXPECT_EQ(out.deferred, 0u);
  EXPECT_TRUE(capture.contains("'Escape' has an unusable path \"..\""));
  EXPECT_TRUE(capture.contains("'Climb' has an unusable file list"));
  EXPECT_TRUE(capture.contains("'Digest' has an unusable file list"));
  EXPECT_TRUE(capture.contains("'Huge' has an unusable file list"));
  EXPECT_FALSE(fs::exists(dir.path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(user("digest")));
}

TEST_F(ReconcileTest, ChangesOnBothSidesAndDeletionsElsewhere) {
  write(user("s") / "SKILL.md", skill_md("S"));
  run();
  const auto row = *row_by_name("S");
  // Another device deletes it while the folder is unchanged here: the folder goes to the trash.
  db::delete_skill(db, row.id);
  log::LogCapture capture;
  // The folder's hash still equals the local one, so nothing would be lost by following the
  // deletion.
  EXPECT_TRUE(run().changed);
  EXPECT_FALSE(fs::exists(user("s")));
  EXPECT_TRUE(capture.contains("[skills] 'S' was deleted on another device; moving its folder to trash"));
  // An assertion that stops the test, because the next line dereferences the first entry and needs
  // it to exist.
  ASSERT_EQ(std::distance(fs::directory_iterator(roots.trash_root), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::directory_iterator(roots.trash_root)->path().filename().string().starts_with("s-"));
  EXPECT_FALSE(local_hash(row.id));

  // A folder edited here after another device deleted its row brings the row back, enabled.
  write(user("t") / "SKILL.md", skill_md("T"));
  run();
  const auto t = *row_by_name("T");
  // Switched off before the deletion, so that the check for an enabled row below proves that
  // reviving resets the switch.
  db::toggle_skill(db, t.id);
  db::delete_skill(db, t.id);
  write(user("t") / "SKILL.md", skill_md("T", "edited"));
  run();
  const auto revived = row_by_name("T");
  ASSERT_TRUE(revived);
  EXPECT_EQ(revived->id, t.id);
  EXPECT_TRUE(revived->is_enabled);

  // Both sides changed: this device's files win, with a warning.
  exec("UPDATE skills SET content_hash = ?, cached_instructions = 'theirs' WHERE id = ?", std::string(64, 'c'), t.id);
  // Now all three hashes differ: the row holds 64 c's, the local record is from the last run, and
  // the folder is new. Without this edit the folder would match the local record and the row's
  // version would be fetched instead.
  write(user("t") / "SKILL.md", skill_md("T", "mine"));
  run();
  EXPECT_TRUE(capture.contains("[skills] 'T' changed here and on another device; keeping this device's files"));
  EXPECT_EQ(row_by_name("T")->cached_instructions, "mine");
}

TEST_F(ReconcileTest, PassesNeverOverlap) {
  for (int i = 0; i < 8; ++i) write(user("s" + std::to_string(i)) / "SKILL.md", skill_md("S" + std::to_string(i)));
  std::vector<ReconcileOutcome> outs(4);
  std::vector<std::thread> threads;
  // `outs` has its full size before the first thread starts, so the references the threads write
  // through stay valid, and each thread has an element of its own.
  for (auto& o : outs) threads.emplace_back([&] { o = run(); });
  for (auto& t : threads) t.join();
  // The first pass to get the lock creates all eight rows. The other three scan and read the rows
  // only once they hold it, so they find everything in agreement and report no change.
  EXPECT_EQ(std::count_if(outs.begin(), outs.end(), [](const auto& o) { return o.changed; }), 1);
  EXPECT_EQ(db::list_skills(db).size(), 8u);
}

}  // namespace
}  // namespace lumadrift::app::skills
