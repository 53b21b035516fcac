/*
 * Checks the settings record against real files in a scratch folder: the exact text saved, how
 * unusable text is read, the error of a failed save, and updates and reads that overlap between
 * threads. Raw text goes in through write_text and comes out through read_text, so the saving and
 * loading sides are each checked on their own as well as by a round trip. Each test makes its own
 * folder, so their order does not matter.
 */
#include "app/src/sync/sync_crypto_state/sync_settings.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/error.h"

namespace lumadrift::app::sync_crypto_state {
namespace {

namespace fs = std::filesystem;
using agent::testing::ScratchDir;

// The temporary stream closes at the end of the statement, so the text is in the file before a
// following load opens it.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SyncSettings, WritesDefaultsInTheFixedFormAndReadsThemBack) {
  ScratchDir dir;
  EXPECT_EQ(load_settings(dir.path), SyncSettings{});
  save_settings(dir.path, SyncSettings{});
  EXPECT_EQ(read_text(dir.path / "sync-settings.json"),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"onboarded\": false,\n"
            "  \"declined_count\": 0,\n"
            "  \"needs_unlock\": false,\n"
            "  \"last_pass_error\": null,\n"
            "  \"unlock_attempts\": 0,\n"
            "  \"unlock_window_start\": 0\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "sync-settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Positional initialisation follows the declaration order of the fields. Each value differs from
  // its default, so a field lost in the round trip breaks the equality.
  SyncSettings full{true, true, 2, true, std::string("boom \"quoted\" \xC3\xA9"), 4, -12};
  save_settings(dir.path, full);
  EXPECT_EQ(load_settings(dir.path), full);
  EXPECT_NE(read_text(dir.path / "sync-settings.json").find("\"unlock_window_start\": -12\n}"), std::string::npos);
}

TEST(SyncSettings, AnyBrokenFileReadsAsAllDefaults) {
  ScratchDir dir;
  auto path = dir.path / "sync-settings.json";
  // An unknown key is ignored and "enabled" survives, which shows that the defaults expected below
  // come from the broken part of each text. The large numbers sit one past their type's range:
  // 4294967296 is 2^32 and 9223372036854775808 is 2^63.
  write_text(path, R"({"enabled": true, "extra": 1})");
  SyncSettings enabled_only;
  enabled_only.enabled = true;
  EXPECT_EQ(load_settings(dir.path), enabled_only);

  for (const char* text : {
           R"({"enabled": true, "enabled": true})",
           R"({"enabled": true, "declined_count": -1})",
           R"({"enabled": true, "declined_count": 4294967296})",
           R"({"enabled": true, "declined_count": 1.5})",
           R"({"enabled": "yes"})",
           R"({"enabled": true, "last_pass_error": 3})",
           R"({"enabled": true, "unlock_window_start": 9223372036854775808})",
           R"([true])",
           R"({"enabled": true)",
           "",
       }) {
    write_text(path, text);
    EXPECT_EQ(load_settings(dir.path), SyncSettings{}) << text;
  }
}

TEST(SyncSettings, SaveFailureNamesTheFile) {
  ScratchDir dir;
  auto missing = dir.path / "gone";
  try {
    save_settings(missing, SyncSettings{});
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "write " + (missing / "sync-settings.json").string());
  }
}

TEST(SyncSettings, ConcurrentUpdatesLoseNothingAndLeaveNoTemporaryFiles) {
  ScratchDir dir;
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        update_settings(dir.path, [&](SyncSettings& s) {
          // Two fields changed by different writers: neither may undo the other's change.
          if (t % 2 == 0) {
            ++s.declined_count;
          } else {
            ++s.unlock_attempts;
          }
          return true;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  SyncSettings s = load_settings(dir.path);
  // Even-numbered threads raise this counter and odd ones the other: 8 / 2 * 25 = 100 each. The
  // split is equal only while kThreads is even.
  EXPECT_EQ(s.declined_count, static_cast<uint32_t>(kThreads / 2 * kEach));
  EXPECT_EQ(s.unlock_attempts, static_cast<uint32_t>(kThreads / 2 * kEach));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"sync-settings.json"});
}

TEST(SyncSettings, ReadersNeverSeeAHalfWrittenFile) {
  ScratchDir dir;
  SyncSettings on;
  on.enabled = true;
  on.last_pass_error = std::string(250, 'x');
  save_settings(dir.path, on);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) save_settings(dir.path, on);
  });
  // Torn reads are counted and checked after the join: a fatal assertion inside the loop would
  // return with the writer still joinable, which terminates the process.
  int torn = 0;
  for (int i = 0; i < 300; ++i) {
    // Unusable text loads as defaults, where enabled is false, so a partial read shows up here.
    if (!load_settings(dir.path).enabled) ++torn;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace lumadrift::app::sync_crypto_state
