#include "agent-core/src/file_history.h"

#include <sys/time.h>

#include <fstream>

#include <gtest/gtest.h>

namespace lumadrift::agent {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, std::chrono::system_clock::time_point when) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{}\n";
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  struct timeval times[2] = {{secs, 0}, {secs, 0}};
  ::utimes(file.c_str(), times);
}

TEST(FileHistorySweep, RemovesExpiredTurnsAndTheConversationsTheyLeaveEmpty) {
  const fs::path root = fs::temp_directory_path() / ("ld-file-history-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto now = std::chrono::system_clock::now();
  const auto max_age = std::chrono::hours(24 * 30);
  touch(root / "conv-a" / "turn-old" / "index.jsonl", now - max_age - std::chrono::hours(1));
  touch(root / "conv-a" / "turn-new" / "index.jsonl", now - std::chrono::hours(1));
  touch(root / "conv-b" / "turn-old" / "index.jsonl", now - max_age - std::chrono::hours(1));
  fs::create_directories(root / "conv-c" / "turn-without-journal");

  EXPECT_EQ(file_history::sweep(root, max_age, now), 2u);
  EXPECT_TRUE(fs::exists(root / "conv-a" / "turn-new"));
  EXPECT_FALSE(fs::exists(root / "conv-a" / "turn-old"));
  EXPECT_FALSE(fs::exists(root / "conv-b"));
  EXPECT_TRUE(fs::exists(root / "conv-c" / "turn-without-journal"));
  EXPECT_EQ(file_history::sweep(root / "missing", max_age, now), 0u);
  fs::remove_all(root);
}

}  // namespace
}  // namespace lumadrift::agent
