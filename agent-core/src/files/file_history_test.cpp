/*
 * Exercises backup, restore and expiry on real temporary folders, including how symbolic links and
 * unsafe journal paths are refused. The sweep tests build bare journals with a chosen modification
 * time, because expiry is judged by that time and not by the journal's content. The restore tests
 * work in a HistoryTree, which keeps the history folder and the edited files side by side under
 * one base folder. Their journals come from real captures, or from hand-written lines that stand
 * for a damaged one.
 */
#include "agent-core/src/files/file_history.h"

#include <sys/time.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/testing/fixture_home.h"

namespace lumadrift::agent {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, std::chrono::system_clock::time_point when) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{}\n";
  // utimes gets whole seconds, so the fraction is dropped; the tests keep an hour or more between
  // a file's age and the limit, which makes this harmless. The stream above is a temporary and is
  // closed by now, so no late write can reset the time.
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
  // A turn without a journal has no age to judge, so it must stay, and its conversation folder
  // with it.
  fs::create_directories(root / "conv-c" / "turn-without-journal");

  // The count covers turn folders only: the two "turn-old" folders make 2, and conv-b, removed
  // because it became empty, adds nothing.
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
  // The outside tree has two shapes: "turn-old" directly inside passes for a turn when a link
  // stands for a conversation, and "conv/turn-old" passes for a whole history when a link stands
  // for the root. Both are 48 hours old against a limit of 24, so age alone would not spare them.
  touch(outside / "turn-old" / "index.jsonl", old);
  touch(outside / "conv" / "turn-old" / "index.jsonl", old);
  const fs::path root = base / "file-history";
  fs::create_directories(root / "conv-b");
  fs::create_directory_symlink(outside, root / "conv-a");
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

namespace lumadrift::agent {
namespace {

namespace fs = std::filesystem;

struct HistoryTree {
  HistoryTree() {
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer that
    // outlives the call.
    std::string tmpl = (fs::temp_directory_path() / "ld-history-XXXXXX").string();
    base = fs::path(::mkdtemp(tmpl.data()));
    // The history folder is only named here, not created; the code under test has to make it on
    // the first capture.
    root = base / "history";
    work = base / "work";
    fs::create_directories(work);
  }
  ~HistoryTree() { fs::remove_all(base); }
  fs::path write(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the caller captures the file.
    std::ofstream(work / name, std::ios::binary) << content;
    return work / name;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(work / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path base, root, work;
};

TEST(FileHistory, CapturesOnceNumbersCopiesAndRestoresLaterTurnsToo) {
  HistoryTree t;
  const auto a = t.write("a.txt", "a0");
  const auto b = t.write("b.txt", "b0");
  auto turn1 = file_history::FileHistory::create(t.root, "turn-1");
  turn1->capture(a);
  turn1->capture(a);
  turn1->capture(t.work / "new.txt");
  turn1->capture(b);
  auto entries = file_history::turn_entries(t.root, "turn-1");
  // Four captures give three entries, as the second capture of a.txt is ignored. A backup is
  // numbered by its place in the journal: new.txt did not exist and takes place 1 without a copy,
  // so b.txt gets "2.bak".
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].backup, "0.bak");
  EXPECT_FALSE(entries[1].backup);
  EXPECT_FALSE(entries[1].existed);
  EXPECT_EQ(entries[2].backup, "2.bak");
  t.write("a.txt", "a1");
  t.write("new.txt", "n1");
  // Turns are ordered by their first capture time, kept in milliseconds; the pause keeps turn-2
  // clearly later than turn-1.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto turn2 = file_history::FileHistory::create(t.root, "turn-2");
  turn2->capture(a);
  t.write("a.txt", "a2");

  const auto report = file_history::restore_from(t.root, "turn-1");
  // a.txt was captured in both turns, as "a0" and then "a1", but is reported once and must end as
  // "a0", the older state.
  EXPECT_EQ(report.restored, (std::vector<fs::path>{a, b}));
  EXPECT_EQ(report.removed, (std::vector<fs::path>{t.work / "new.txt"}));
  EXPECT_TRUE(report.failed.empty());
  EXPECT_EQ(t.read("a.txt"), "a0");
  EXPECT_FALSE(fs::exists(t.work / "new.txt"));
  EXPECT_FALSE(fs::exists(t.root / "turn-1"));
  EXPECT_FALSE(fs::exists(t.root / "turn-2"));
  EXPECT_EQ(report.to_json().substr(0, 13), R"({"restored":[)");

  // Each id breaks the allowed alphabet: empty, a separator, a dot, a space and a non-ASCII
  // letter. Creating and reading must both refuse them.
  for (auto bad : {"", "a/b", "a.b", "a b", "t\u00fcrn"}) {
    EXPECT_FALSE(file_history::FileHistory::create(t.root, bad)) << bad;
    EXPECT_TRUE(file_history::turn_entries(t.root, bad).empty());
  }
}

// A link planted in a restored file's folder after the capture is never followed: the restore of
// that file fails (its backup kept) and the file the link leads to keeps its bytes.
TEST(FileHistory, RestoreFollowsNoLinkPlantedSinceTheCapture) {
  HistoryTree t;
  fs::create_directories(t.work / "dir");
  const auto kept = t.write("dir/kept.txt", "original");
  auto turn = file_history::FileHistory::create(t.root, "turn-1");
  turn->capture(kept);
  // made.txt does not exist yet, so its restore would be a deletion, while that of kept.txt would
  // be an overwrite. The link is thus tested against both.
  turn->capture(t.work / "dir/made.txt");
  const fs::path outside = t.base / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept.txt") << "victim";
  std::ofstream(outside / "made.txt") << "victim";
  fs::rename(t.work / "dir", t.work / "dir.moved");
  fs::create_directory_symlink(outside, t.work / "dir");
  const auto report = file_history::restore_from(t.root, "turn-1");
  EXPECT_TRUE(report.restored.empty());
  EXPECT_TRUE(report.removed.empty());
  EXPECT_EQ(report.failed.size(), 2u);
  std::ifstream kept_in(outside / "kept.txt"), made_in(outside / "made.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept_in), {}), "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(made_in), {}), "victim");
  EXPECT_TRUE(fs::exists(t.root / "turn-1"));
}

// A journal planted or damaged on disk must not steer a restore to other files.
TEST(FileHistory, RestoreRefusesUnsafeJournalPathsAndKeepsIncompleteTurns) {
  testing::FixtureHome home;
  HistoryTree t;
  fs::create_directories(t.root / "turn-x");
  // A real backup file is present, so the entries naming it must fail for their path and not for a
  // missing copy.
  std::ofstream(t.root / "turn-x" / "0.bak") << "evil";
  const auto victim = t.write("victim.txt", "keep");
  std::ofstream(t.root / "turn-x" / "index.jsonl")
      << file_history::entry_to_json({"relative/path.txt", true, "0.bak", 1}) << "\n"
      << "{broken\n"
      << file_history::entry_to_json({(t.work / ".." / "work" / "victim.txt").string(), false, std::nullopt, 1}) << "\n"
      << file_history::entry_to_json({(home.home / ".bashrc").string(), true, "0.bak", 1}) << "\n"
      << file_history::entry_to_json({victim.string(), true, "../../../x", 1}) << "\n";
  const auto report = file_history::restore_from(t.root, "turn-x");
  EXPECT_TRUE(report.restored.empty());
  EXPECT_TRUE(report.removed.empty());
  // Five lines give four failures: the broken line is not an entry and is skipped. The others are
  // a relative path, a path with "..", a file in the home folder that may not be written, and a
  // backup name leading out of the turn folder.
  EXPECT_EQ(report.failed.size(), 4u);
  EXPECT_EQ(t.read("victim.txt"), "keep");
  EXPECT_TRUE(fs::exists(t.root / "turn-x" / "0.bak")) << "an incomplete restore keeps the turn's backups";
}

}  // namespace
}  // namespace lumadrift::agent
