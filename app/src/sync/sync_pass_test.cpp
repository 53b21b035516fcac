// Sync passes between simulated devices that share one cloud folder: each device has its own data
// folder, database and engine; the passes, the blob upload, the attachment fetch command and the
// failure handling run as in the program.

#include "app/src/sync/sync_pass.h"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/blob.h"
#include "app/src/commands/testing/command_caller.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/sync/blob_sync/blob_upload.h"
#include "app/src/sync/sync_crypto_state/key_state.h"
#include "app/src/sync/sync_crypto_state/sync_settings.h"
#include "app/src/sync/sync_engine.h"
#include "app/src/sync/sync_scheduler.h"
#include "app/src/sync/testing/sync_device.h"
#include "app/src/sync/testing/sync_files.h"
#include "platform/log/logger.h"
#include "platform/log/test_log.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::set_age;
using testing::SyncDevice;

class SyncPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::testing::test_log_dir();
    fs::create_directories(cloud());
    sync_pass_state::last_blob_gc().store(0);
    sync_pass_state::skills_pending_fetch().store(false);
  }
  fs::path cloud() const { return dir.path() / "cloud"; }
  std::unique_ptr<SyncDevice> device(const std::string& name) {
    return std::make_unique<SyncDevice>(dir.path() / name, cloud());
  }
  std::optional<SyncOutcome> pass(SyncDevice& d, bool manual = true) {
    d.use();
    return run_sync_pass(*d.app, d.slot(), d.db(), manual);
  }
  std::string pass_error(SyncDevice& d) {
    try {
      pass(d);
    } catch (const Error& e) {
      return e.chain();
    }
    ADD_FAILURE() << "the pass did not fail";
    return "";
  }

  testing::TempDbDir dir;
};

TEST_F(SyncPassTest, ADevicePublishesWithItsBlobsAndTheOtherMergesAndFetchesThem) {
  auto a = device("a");
  a->add_message("c1", "m1", "photosynthesis notes");
  const std::string hash = a->attach("m1", "f1", "the attached bytes");
  a->install(a->create_group());
  auto first = pass(*a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->action, "published-initial");
  // The attachment went up encrypted under its digest.
  const fs::path blob = cloud() / "blobs" / hash;
  ASSERT_TRUE(fs::exists(blob));
  EXPECT_EQ(read_file(blob).find("the attached bytes"), std::string::npos);
  EXPECT_TRUE(fs::exists(a->data_dir / "sync-ck-chain.bin"));
  EXPECT_TRUE(a->take_events().empty());

  auto b = device("b");
  b->add_message("c2", "m2", "other device");
  b->install(b->join_group());
  auto merged = pass(*b);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->action, "merged");
  ASSERT_GT(merged->rows_merged, 0u);
  // The merge is announced (the skills step after it may announce installed skills too).
  const auto events = b->take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "sync-merged " + std::to_string(merged->rows_merged));
  for (const auto& e : events) EXPECT_TRUE(e.starts_with("sync-merged") || e.starts_with("skills-changed")) << e;
  // The merged message is searchable on the second device.
  EXPECT_EQ(b->count("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'photosynthesis'"), 1);
  EXPECT_TRUE(fs::exists(b->data_dir / "sync-ck-chain.bin"));

  // The merged file row names a file that is not here yet; the attachment command fetches it.
  EXPECT_FALSE(fs::exists(b->attachments() / "files" / (hash + ".txt")));
  b->exec("UPDATE files SET storage_path = 'files/elsewhere.txt' WHERE id = 'f1'");
  const auto statuses = app::testing::command_value(*b->app, "fetch_conversation_blobs", {{"conversationId", "c1"}});
  EXPECT_EQ(statuses, nlohmann::json::parse(R"([{"content_hash":")" + hash + R"(","status":"fetched"}])"));
  EXPECT_EQ(read_file(b->attachments() / "files" / (hash + ".txt")), "the attached bytes");
  EXPECT_EQ(b->text("SELECT storage_path FROM files WHERE id = 'f1'"), "files/" + hash + ".txt");
  EXPECT_EQ(app::testing::command_value(*b->app, "fetch_conversation_blobs", {{"conversationId", "c1"}})[0]["status"],
            "cached");
  // Without an engine there is nothing to fetch with.
  b->wiring.drop_engine(b->slot());
  EXPECT_EQ(app::testing::command_value(*b->app, "fetch_conversation_blobs", {{"conversationId", "c1"}}),
            nlohmann::json::array());
}

TEST_F(SyncPassTest, AnEmptySlotDoesNothingAndABrokenSlotFailsTheRecordedWay) {
  auto a = device("a");
  EXPECT_FALSE(pass(*a));
  EXPECT_TRUE(a->take_events().empty());
  EXPECT_FALSE(fs::exists(a->data_dir / "sync-settings.json"));

  try {
    auto guard = a->slot()->lock();
    throw Error("holder failed");
  } catch (const Error&) {
  }
  log::LogCapture logs;
  EXPECT_EQ(pass_error(*a), "sync engine poisoned");
  EXPECT_TRUE(logs.contains("sync engine poisoned; skipping blob upload"));
  EXPECT_TRUE(logs.contains("Sync pass failed: sync engine poisoned"));
  EXPECT_EQ(a->take_events(), std::vector<std::string>{"sync-error \"sync engine poisoned\""});
  EXPECT_EQ(sync_crypto_state::load_settings(a->data_dir).last_pass_error, "sync engine poisoned");
  // Installing into a broken slot fails the same way.
  try {
    a->install(a->create_group());
    ADD_FAILURE() << "installed into a broken slot";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "sync engine poisoned");
  }
}

TEST_F(SyncPassTest, AFailedPassIsRecordedAndReportedOnceAndASuccessClearsIt) {
  auto a = device("a");
  a->install(a->create_group());
  ASSERT_TRUE(pass(*a));
  // A stranger's file stands where the snapshot should be: the pass fails on it.
  fs::remove(cloud() / "snapshot.db.enc");
  fs::create_directory(cloud() / "snapshot.db.enc");
  a->exec("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 'x', 'x')");
  const std::string text = pass_error(*a);
  EXPECT_FALSE(text.empty());
  auto events = a->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "sync-error " + nlohmann::json(text).dump());
  EXPECT_EQ(sync_crypto_state::load_settings(a->data_dir).last_pass_error, text.substr(0, 300));
  // The same failure again is not reported again.
  EXPECT_EQ(pass_error(*a), text);
  EXPECT_TRUE(a->take_events().empty());

  fs::remove(cloud() / "snapshot.db.enc");
  ASSERT_TRUE(pass(*a));
  EXPECT_EQ(sync_crypto_state::load_settings(a->data_dir).last_pass_error, std::nullopt);
  // A device whose engine stays put keeps its engine after an ordinary failure.
  EXPECT_TRUE(*a->slot()->lock());
}

TEST_F(SyncPassTest, AnotherGroupInTheFolderLocksSyncAndEmptiesTheSlot) {
  auto a = device("a");
  a->install(a->create_group());
  ASSERT_TRUE(pass(*a));
  ASSERT_TRUE(fs::exists(a->data_dir / "sync-ck-chain.bin"));

  // A second device starts a group of its own over the same folder.
  auto b = device("b");
  b->install(b->create_group());
  b->use();
  ASSERT_TRUE(force_publish_in_slot(*b->slot()));

  log::LogCapture logs;
  EXPECT_EQ(pass(*a), std::nullopt);
  EXPECT_TRUE(logs.contains("Sync content key rejected by the cloud artifact: "));
  EXPECT_EQ(a->take_events(), std::vector<std::string>{"sync-locked null"});
  EXPECT_FALSE(*a->slot()->lock());
  EXPECT_FALSE(fs::exists(a->data_dir / "sync-ck-chain.bin"));
  EXPECT_TRUE(sync_crypto_state::load_settings(a->data_dir).needs_unlock);
  // Later passes find no engine and end quietly.
  EXPECT_EQ(pass(*a), std::nullopt);
  EXPECT_TRUE(a->take_events().empty());
}

TEST_F(SyncPassTest, AnUnreadableBlobLocksSyncOnlyWhenTheGroupKeyChanged) {
  auto a = device("a");
  a->add_message("c1", "m1", "x");
  const std::string hash = a->attach("m1", "f1", "bytes of a legacy blob");
  a->install(a->create_group());
  ASSERT_TRUE(pass(*a));
  // The local file is gone and the blob in the folder is of a key version this program cannot read.
  fs::remove(a->attachments() / "files" / (hash + ".txt"));
  std::ofstream(cloud() / "blobs" / hash, std::ios::binary)
      << std::string("LDBLOBEC") + std::string("\x01\x00\x01\x02\x00\x00\x00", 7) + std::string(64, 'z');
  const auto gone = nlohmann::json::parse(R"([{"content_hash":")" + hash + R"(","status":"gone"}])");

  // The folder still holds this group's snapshot: one damaged file, the key stays.
  EXPECT_EQ(app::testing::command_value(*a->app, "fetch_conversation_blobs", {{"conversationId", "c1"}}), gone);
  EXPECT_TRUE(fs::exists(a->data_dir / "sync-ck-chain.bin"));
  EXPECT_FALSE(sync_crypto_state::load_settings(a->data_dir).needs_unlock);

  // Another group has taken the folder: this key is no longer the group's.
  auto b = device("b");
  b->install(b->create_group());
  ASSERT_TRUE(force_publish_in_slot(*b->slot()));
  a->use();
  EXPECT_EQ(app::testing::command_value(*a->app, "fetch_conversation_blobs", {{"conversationId", "c1"}}), gone);
  // (The command's "sync-locked" is delivered to the page by the main loop that the command caller
  // turns, so it is not queued here any more; the latch is what remains.)
  EXPECT_FALSE(fs::exists(a->data_dir / "sync-ck-chain.bin"));
  EXPECT_TRUE(sync_crypto_state::load_settings(a->data_dir).needs_unlock);
}

TEST_F(SyncPassTest, OrphanBlobsAreCollectedAfterAPublishAtMostOncePerPeriod) {
  auto a = device("a");
  a->add_message("c1", "m1", "x");
  const std::string live = a->attach("m1", "f1", "kept bytes");
  a->install(a->create_group());
  const std::string orphan(64, 'a');
  const auto plant_orphan = [&] {
    fs::create_directories(cloud() / "blobs");
    std::ofstream(cloud() / "blobs" / orphan) << "old";
    set_age(cloud() / "blobs" / orphan, kBlobGcMinAgeSeconds);
  };
  plant_orphan();
  // The first snapshot is not a republish: no clean-up yet.
  ASSERT_EQ(pass(*a)->action, "published-initial");
  EXPECT_TRUE(fs::exists(cloud() / "blobs" / orphan));
  EXPECT_EQ(sync_pass_state::last_blob_gc().load(), 0);

  a->add_message("c1", "m2", "y");
  auto flushed = pass(*a);
  ASSERT_TRUE(flushed);
  ASSERT_TRUE(flushed->republished);
  EXPECT_FALSE(fs::exists(cloud() / "blobs" / orphan));
  EXPECT_TRUE(fs::exists(cloud() / "blobs" / live));
  const int64_t claimed = sync_pass_state::last_blob_gc().load();
  EXPECT_GT(claimed, 0);

  plant_orphan();
  a->add_message("c1", "m3", "z");
  ASSERT_TRUE(pass(*a)->republished);
  EXPECT_TRUE(fs::exists(cloud() / "blobs" / orphan));
  EXPECT_EQ(sync_pass_state::last_blob_gc().load(), claimed);
}

TEST_F(SyncPassTest, TerminalPublishWritesTheSnapshotAndOnlyLogsItsFailures) {
  auto a = device("a");
  log::LogCapture logs;
  terminal_publish(a->slot());  // no engine: nothing, silently
  EXPECT_FALSE(fs::exists(cloud() / "snapshot.db.enc"));
  a->install(a->create_group());
  terminal_publish(a->slot());
  EXPECT_TRUE(fs::exists(cloud() / "snapshot.db.enc"));
  EXPECT_FALSE(logs.contains("Terminal sync publish"));

  fs::remove(cloud() / "snapshot.db.enc");
  fs::create_directories(cloud() / "snapshot.db.enc" / "blocker");
  a->exec("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 'x', 'x')");
  terminal_publish(a->slot());
  EXPECT_TRUE(logs.contains("Terminal sync publish failed: "));
  // An engine error never breaks the slot.
  EXPECT_FALSE(a->slot()->is_broken());
}

// A Terminal pass abandoned while another holder kept the engine never starts its engine call once
// it gets the engine: nothing waits for it any more.
TEST_F(SyncPassTest, AnAbandonedPassNeverStartsItsEngineCall) {
  auto a = device("a");
  a->install(a->create_group());
  ASSERT_FALSE(fs::exists(cloud() / "snapshot.db.enc"));
  runtime::CancellationToken abandon;
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    auto guard = a->slot()->lock();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto pass_result = std::async(std::launch::async, [&] {
    a->use();
    try {
      run_sync_pass(*a->app, a->slot(), a->db(), true, &abandon);
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("finished");
  });
  abandon.cancel();
  release.set_value();
  holder.join();
  EXPECT_EQ(pass_result.get(), "sync pass abandoned");
  { auto wait_for_engine = a->slot()->lock(); }
  EXPECT_FALSE(fs::exists(cloud() / "snapshot.db.enc"));
}

// Log filters name sync's parts by fixed targets: the pass, the scheduler's exit pass and the blob
// store each log under their own.
TEST_F(SyncPassTest, SyncLinesCarryTheirNamedTargets) {
  auto a = device("a");
  a->install(a->create_group());
  a->add_message("c1", "m1", "hello");
  a->attach("m1", "f1", "attached bytes");
  log::LogCapture logs;
  run_exit_pass(a->slot(), a->db(), *a->app);
  a->exec("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c2', 't', 'x', 'x')");
  pass(*a);
  EXPECT_TRUE(logs.contains("lumadrift_desktop_lib::sync_scheduler: Exit sync pass: ")) << logs.text();
  EXPECT_TRUE(logs.contains("lumadrift_desktop_lib::blob_sync: Uploaded 1 new blob(s)")) << logs.text();
  EXPECT_TRUE(logs.contains("lumadrift_desktop_lib::sync: Sync flushed pending local writes")) << logs.text();
}

TEST_F(SyncPassTest, TheExitPassIsBoundedByItsLimitAndOnlyLogs) {
  auto a = device("a");
  {
    log::LogCapture logs;
    run_exit_pass(a->slot(), a->db(), *a->app);  // no engine
    EXPECT_FALSE(logs.contains("Exit sync"));
  }
  a->install(a->create_group());
  {
    log::LogCapture logs;
    run_exit_pass(a->slot(), a->db(), *a->app);
    EXPECT_TRUE(logs.contains("Exit sync pass: published-initial"));
  }
  {
    // Another holder keeps the engine past the limit: the exit goes on without it.
    log::LogCapture logs;
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
      auto guard = a->slot()->lock();
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    run_exit_pass(a->slot(), a->db(), *a->app, std::chrono::milliseconds(100));
    release.set_value();
    EXPECT_TRUE(logs.contains("Exit sync pass exceeded 100ms"));
    holder.join();
    // The abandoned pass goes on by itself; let it finish before the folder changes under it.
    { auto wait_for_engine = a->slot()->lock(); }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  {
    log::LogCapture logs;
    fs::remove(cloud() / "snapshot.db.enc");
    fs::create_directories(cloud() / "snapshot.db.enc" / "blocker");
    run_exit_pass(a->slot(), a->db(), *a->app);
    EXPECT_TRUE(logs.contains("Exit sync pass failed: "));
  }
}

}  // namespace
}  // namespace lumadrift::app
