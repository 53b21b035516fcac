// The sync commands as the page reaches them: two devices, each with its own data folder, database
// and HOME, whose cloud folders are links to one shared folder. The key derivation is the program's
// own (about a second per passphrase), so the flows are few and each covers a whole story.

#include "app/src/commands/sync.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/error.h"
#include "app/config/app_config.h"
#include "app/src/commands/testing/command_caller.h"
#include "app/src/commands/testing/command_state.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/secrets/keychain.h"
#include "app/src/secrets/master_key.h"
#include "app/src/state/app_state.h"
#include "app/src/sync/sync_crypto_state/key_state.h"
#include "app/src/sync/sync_crypto_state/sync_settings.h"
#include "platform/keychain/secret_backend.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
namespace sc = agent::sync_crypto;
using nlohmann::json;
using sync_commands::SyncCommandError;

constexpr const char* kContainer = "Library/Mobile Documents/iCloud~app~lumadrift";

// One simulated device: its own data folder (named by its identifier), database and HOME.
struct Device {
  Device(const fs::path& root, const std::string& name, const fs::path* cloud)
      : home(root / ("home-" + name)), app([&] {
          auto config = config::app_config();
          config.identifier += ".test-" + name;
          return shell::headless_app(shell::Context{config, config::permission_set(), nullptr});
        }()) {
    fs::create_directories(home);
    if (cloud) {
      fs::create_directories((home / kContainer).parent_path());
      fs::create_directory_symlink(*cloud, home / kContainer);
    }
    fs::create_directories(data_dir());
    state = testing::command_state((data_dir() / "data.db").string());
    state->sync_engine = std::make_shared<SyncEngineSlot>();
    app.manage(state);
  }

  fs::path data_dir() const { return app.paths().app_data_dir(); }

  // HOME is process-wide: each call runs with this device's.
  json invoke(const std::string& command, json args = json::object()) {
    ::setenv("HOME", home.c_str(), 1);
    return testing::invoke_command(app, command, std::move(args));
  }
  json value(const std::string& command, json args = json::object()) {
    json e = invoke(command, std::move(args));
    EXPECT_TRUE(e["ok"].get<bool>()) << command << ": " << e.dump();
    return e["value"];
  }
  json rejection(const std::string& command, json args = json::object()) {
    json e = invoke(command, std::move(args));
    EXPECT_FALSE(e["ok"].get<bool>()) << command << ": " << e.dump();
    return e["error"];
  }
  std::vector<std::string> conversation_titles() {
    std::vector<std::string> titles;
    for (const auto& c : value("list_conversations")) titles.push_back(c["title"]);
    return titles;
  }

  fs::path home;
  shell::AppHandle app;
  std::shared_ptr<AppState> state;
};

class SyncCommandTest : public ::testing::Test {
 protected:
  SyncCommandTest() {
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    crypto::reset_for_testing();
    keychain::use_backend_for_testing(std::make_shared<lumadrift::keychain::MemoryBackend>());
    crypto::init_encryption_key();
    fs::create_directories(cloud);
  }
  ~SyncCommandTest() override {
    settle();
    crypto::reset_for_testing();
  }

  // Background passes started by joining or unlocking end before the test looks at their work.
  static void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sync_commands::follow_up_passes_running() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(sync_commands::follow_up_passes_running(), 0u) << "a follow-up pass never ended";
  }

  bool snapshot_exists() const { return fs::is_regular_file(cloud / "snapshot.db.enc"); }

  testing::TempDbDir dir;
  fs::path cloud = dir.path() / "shared-cloud";
};

json state_of(bool enabled, bool onboarded, bool needs_onboarding, bool needs_passphrase, bool container, bool group,
              bool engine) {
  return {{"enabled", enabled},
          {"onboarded", onboarded},
          {"needs_onboarding", needs_onboarding},
          {"needs_passphrase", needs_passphrase},
          {"container_available", container},
          {"group_exists", group},
          {"engine_active", engine},
          {"last_pass_error", nullptr}};
}

TEST_F(SyncCommandTest, WithoutACloudFolderNothingCanBeSetUpAndEachCommandSaysWhy) {
  Device a(dir.path(), "a", nullptr);
  EXPECT_EQ(a.value("get_sync_setup_state"), state_of(false, false, true, false, false, false, false));

  EXPECT_EQ(a.rejection("enable_sync"), "Complete onboarding first");
  EXPECT_FALSE(fs::exists(a.data_dir() / "sync-settings.json"));

  // The length rule counts the bytes of the trimmed passphrase and comes before everything else.
  for (const std::string& short_one : {std::string(""), std::string("   "), std::string("  elevenbyte  ")}) {
    EXPECT_EQ(a.rejection("complete_sync_onboarding", {{"passphrase", short_one}}), "Passphrase is too short");
  }
  for (const std::string& long_enough : {std::string("  twelve bytes "), std::string("日本語の")}) {
    EXPECT_EQ(a.rejection("complete_sync_onboarding", {{"passphrase", long_enough}}),
              "No sync target available (iCloud container absent)");
  }
  EXPECT_EQ(a.rejection("try_join_sync"), "No sync target available");
  EXPECT_EQ(a.rejection("unlock_sync", {{"passphrase", "anything"}}),
            (json{{"code", "failed"}, {"message", "No sync target available: iCloud container absent"}}));
  EXPECT_EQ(a.value("disable_sync", {{"deleteCloudData", true}}),
            "Stopped publishing (no cloud container was present).");
  // The argument is required; the shell refuses the call before the command runs.
  EXPECT_NE(a.rejection("disable_sync").get<std::string>().find("deleteCloudData"), std::string::npos);

  const json idle = {{"enabled", false}, {"action", "disabled"}, {"rows_merged", 0}, {"republished", false}};
  EXPECT_EQ(a.value("sync_now"), idle);
  EXPECT_EQ(a.value("force_sync_publish"), idle);

  // Once declined, the offer is not made again, at this start or a later one.
  EXPECT_TRUE(a.value("get_sync_setup_state")["needs_onboarding"].get<bool>());
  EXPECT_FALSE(a.value("decline_sync_onboarding")["needs_onboarding"].get<bool>());
  EXPECT_FALSE(a.value("get_sync_setup_state")["needs_onboarding"].get<bool>());
}

TEST_F(SyncCommandTest, ASecondDeviceJoinsWithThePassphraseAndConversationsCrossInBothDirections) {
  Device a(dir.path(), "a", &cloud);
  Device b(dir.path(), "b", &cloud);
  EXPECT_EQ(a.value("get_sync_setup_state"), state_of(false, false, true, false, true, false, false));

  const std::string passphrase = a.value("start_sync_onboarding")["passphrase"];
  EXPECT_EQ(std::count(passphrase.begin(), passphrase.end(), ' '), 11);
  EXPECT_NE(a.value("start_sync_onboarding")["passphrase"], passphrase);
  EXPECT_FALSE(fs::exists(a.data_dir() / "sync-settings.json"));

  a.value("create_conversation", {{"req", {{"title", "written on A"}}}});
  // The answer comes before the first pass, which may already have published by the time the state
  // is read: whether the group shows as existing is not settled yet.
  json created = a.value("complete_sync_onboarding", {{"passphrase", "  " + passphrase + "\n"}});
  created.erase("group_exists");
  json expected = state_of(true, true, false, false, true, false, true);
  expected.erase("group_exists");
  EXPECT_EQ(created, expected);
  settle();
  ASSERT_TRUE(snapshot_exists());
  EXPECT_EQ(a.rejection("complete_sync_onboarding", {{"passphrase", passphrase}}),
            "A synced history already exists on this account — enter its sync passphrase to join instead");

  // B sees the group but holds no key for it.
  EXPECT_EQ(b.value("get_sync_setup_state"), state_of(false, false, true, true, true, true, false));
  EXPECT_EQ(b.rejection("try_join_sync"), "Passphrase required");
  EXPECT_EQ(b.rejection("unlock_sync", {{"passphrase", "not the words"}}),
            (json{{"code", "wrongPassphrase"}, {"message", "wrong passphrase"}}));
  EXPECT_EQ(sync_crypto_state::load_settings(b.data_dir()).unlock_attempts, 1u);

  b.value("create_conversation", {{"req", {{"title", "written on B"}}}});
  EXPECT_EQ(b.value("unlock_sync", {{"passphrase", passphrase}}), state_of(true, true, false, false, true, true, true));
  settle();
  EXPECT_EQ(sync_crypto_state::load_settings(b.data_dir()).unlock_attempts, 0u);
  // The follow-up pass merged A's history; the terminal publish after it sent B's own rows out.
  auto titles = b.conversation_titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "written on A"), titles.end());

  json pulled = a.value("sync_now");
  EXPECT_TRUE(pulled["enabled"].get<bool>());
  EXPECT_GE(pulled["rows_merged"].get<uint64_t>(), 1u) << pulled.dump();
  titles = a.conversation_titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "written on B"), titles.end());

  a.value("create_conversation", {{"req", {{"title", "later on A"}}}});
  a.value("sync_now");
  json merged = b.value("sync_now");
  EXPECT_EQ(merged["action"], "merged") << merged.dump();
  titles = b.conversation_titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "later on A"), titles.end());

  json forced = b.value("force_sync_publish");
  EXPECT_TRUE(forced["enabled"].get<bool>());
  EXPECT_TRUE(forced["action"].get<std::string>().starts_with("force-published-then-")) << forced.dump();
}

TEST_F(SyncCommandTest, DisablingKeepsOrDeletesTheCloudCopyAndDecliningStopsTheEngine) {
  Device a(dir.path(), "a", &cloud);
  a.value("complete_sync_onboarding", {{"passphrase", "correct horse battery staple"}});
  settle();
  ASSERT_TRUE(snapshot_exists());

  // Off without deletion: still onboarded, so it turns on again without the set-up.
  EXPECT_EQ(a.value("disable_sync", {{"deleteCloudData", false}}),
            "Stopped publishing. Your other devices keep syncing.");
  EXPECT_EQ(a.value("get_sync_setup_state"), state_of(false, true, false, false, true, true, false));
  EXPECT_EQ(a.value("enable_sync"), state_of(true, true, false, false, true, true, true));

  // Declining the offer turns sync off, and the engine stops with it.
  EXPECT_EQ(a.value("decline_sync_onboarding"), state_of(false, true, false, false, true, true, false));

  // The key is still on this device: joining needs no passphrase.
  EXPECT_EQ(a.value("try_join_sync"), state_of(true, true, false, false, true, true, true));
  settle();

  EXPECT_EQ(a.value("disable_sync", {{"deleteCloudData", true}}),
            "Stopped publishing and deleted the cloud snapshot and blob store (1 snapshot file(s)).");
  EXPECT_FALSE(snapshot_exists());
  EXPECT_FALSE(fs::exists(a.data_dir() / "sync-ck-chain.bin"));
  EXPECT_EQ(a.value("get_sync_setup_state"), state_of(false, false, true, false, true, false, false));
  EXPECT_EQ(a.rejection("try_join_sync"), "No existing sync group on this account");
}

TEST_F(SyncCommandTest, UnlockTellsDamagedCloudDataFromAMissingOne) {
  Device b(dir.path(), "b", &cloud);
  json missing = b.rejection("unlock_sync", {{"passphrase", "words"}});
  EXPECT_EQ(missing["code"], "failed");
  EXPECT_TRUE(missing["message"].get<std::string>().starts_with("Unlock failed: read the cloud artifact header: "))
      << missing.dump();

  std::ofstream(cloud / "snapshot.db.enc", std::ios::binary) << "this is not a snapshot of ours, nor of anyone's";
  EXPECT_EQ(b.rejection("unlock_sync", {{"passphrase", "words"}}),
            (json{{"code", "corruptData"}, {"message", "read the cloud artifact header"}}));
  // Damaged data is not a wrong guess.
  EXPECT_EQ(sync_crypto_state::load_settings(b.data_dir()).unlock_attempts, 0u);
}

TEST(SyncCommandError, MapsEncryptionErrorsToTheThreeCodes) {
  using E = sc::SyncCryptoError;
  // Each case throws its error as the unlock would, context layers added in place, so the kind is
  // found through them.
  auto in_context = [](E e, std::string outer) {
    return [e = std::move(e), outer = std::move(outer)] {
      try {
        throw e;
      } catch (Error& thrown) {
        thrown.context(outer);
        throw;
      }
    };
  };
  auto bare = [](auto e) { return [e] { throw e; }; };
  struct Case {
    std::function<void()> raise;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {bare(E::auth()), "wrongPassphrase", "wrong passphrase"},
      {in_context(E::wrong_passphrase(), "outer"), "wrongPassphrase", "wrong passphrase"},
      {in_context(E::corrupt("bad magic"), "read the cloud artifact header"), "corruptData",
       "read the cloud artifact header"},
      {bare(E::corrupt("bad magic")), "corruptData", "artifact is corrupt or foreign: bad magic"},
      {bare(E::unsupported_format(3)), "corruptData", "unsupported transport format version 3"},
      {bare(E::truncated()), "failed", "Unlock failed: unexpected end of data"},
      {in_context(E::bad_chain("short"), "load"), "failed", "Unlock failed: load: malformed content-key chain: short"},
      {bare(Error("Too many wrong passphrase attempts — try again in 42 seconds")), "failed",
       "Unlock failed: Too many wrong passphrase attempts — try again in 42 seconds"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const Error& e) {
      EXPECT_EQ(SyncCommandError::map_crypto(e, "Unlock failed").to_json(),
                (json{{"code", c.code}, {"message", c.message}}))
          << e.chain();
    }
  }
  const json failed = SyncCommandError::failed("No sync target available", "iCloud container absent").to_json();
  EXPECT_EQ(failed.dump(), R"({"code":"failed","message":"No sync target available: iCloud container absent"})");
}

}  // namespace
}  // namespace lumadrift::app
