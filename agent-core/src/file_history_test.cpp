/*
 * Runs sweep on real folders under the temp directory, with journal times set by hand so that no
 * test has to wait for anything to expire. One test covers which turns go and which stay, the
 * other that symbolic links are not walked. Both put the process id in the folder name and clear
 * that folder first and last, so leftovers cannot change a result.
 */
#include "agent-core/src/file_history.h"

#include <sys/time.h>

#include <fstream>

#include <gtest/gtest.h>

namespace lumadrift::agent {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, std::chrono::system_clock::time_point when) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the write is finished before
  // utimes sets the time; a later flush would move it back to the present.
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
  // With a limit of 30 days this turn is one hour too old, while turn-new below is one hour old
  // and keeps conv-a in place.
  touch(root / "conv-a" / "turn-old" / "index.jsonl", now - max_age - std::chrono::hours(1));
  touch(root / "conv-a" / "turn-new" / "index.jsonl", now - std::chrono::hours(1));
  touch(root / "conv-b" / "turn-old" / "index.jsonl", now - max_age - std::chrono::hours(1));
  fs::create_directories(root / "conv-c" / "turn-without-journal");

  // Counts the two turn-old folders; the removal of conv-b itself adds nothing.
  EXPECT_EQ(file_history::sweep(root, max_age, now), 2u);
  EXPECT_TRUE(fs::exists(root / "conv-a" / "turn-new"));
  EXPECT_FALSE(fs::exists(root / "conv-a" / "turn-old"));
  EXPECT_FALSE(fs::exists(root / "conv-b"));
  EXPECT_TRUE(fs::exists(root / "conv-c" / "turn-without-journal"));
  EXPECT_EQ(file_history::sweep(root / "missing", max_age, now), 0u);
  fs::remove_all(root);
}

// A link planted as a conversation's or a turn's folder, or in place of the root, points outside:
// the sweep must not remove anything through it.
TEST(FileHistorySweep, NeverFollowsALinkOutOfTheFolder) {
  const fs::path base = fs::temp_directory_path() / ("ld-file-history-links-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const auto now = std::chrono::system_clock::now();
  const auto max_age = std::chrono::hours(24);
  const auto old = now - std::chrono::hours(48);
  const fs::path outside = base / "outside";
  touch(outside / "turn-old" / "index.jsonl", old);
  // Through linked-root, "conv" would pass for a conversation with an expired turn.
  touch(outside / "conv" / "turn-old" / "index.jsonl", old);
  const fs::path root = base / "file-history";
  fs::create_directories(root / "conv-b");
  fs::create_directory_symlink(outside, root / "conv-a");
  // conv-b is a real folder, so here the sweep meets the link one level lower, as a turn.
  fs::create_directory_symlink(outside / "turn-old", root / "conv-b" / "turn-old");
  fs::create_directory_symlink(outside, base / "linked-root");

  file_history::sweep(root, max_age, now);
  file_history::sweep(base / "linked-root", max_age, now);
  EXPECT_TRUE(fs::exists(outside / "turn-old" / "index.jsonl"));
  EXPECT_TRUE(fs::exists(outside / "conv" / "turn-old" / "index.jsonl"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace lumadrift::agent
