/*
 * Checks BashCopies with real files, links and threads in a temporary folder. The fixture tests
 * store a source, build manifest entries, call apply, and then look at the entries' paths and the
 * bytes on disk. The copies' folder is not made up front, so a test can also see whether apply
 * created it. The name rules are tested on their own, without files.
 */
#include "app/src/turn/bash_copies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/src/db/testing/temp_db_dir.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {
namespace {

namespace fs = std::filesystem;

class BashCopiesTest : public ::testing::Test {
 protected:
  // Member order matters: both paths are built from dir, and bash takes both paths.
  testing::TempDbDir dir;
  fs::path attachments = dir.path() / "attachments";
  fs::path copies = dir.path() / "scratch" / "attachments";
  BashCopies bash{attachments, copies};

  void stored(const std::string& storage_path, const std::string& content) {
    fs::create_directories((attachments / storage_path).parent_path());
    std::ofstream(attachments / storage_path) << content;
  }
  static ManifestAttachment entry(std::string name, std::string storage_path) {
    return ManifestAttachment{.name = std::move(name), .storage_path = std::move(storage_path)};
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(BashCopiesTest, CopiesDataFilesUnderSafeNames) {
  stored("files/0123456789abcdef.csv", "a,b\n1,2\n");
  std::vector<ManifestAttachment> entries{entry("dir/x\ty.CSV", "files/0123456789abcdef.csv"),
                                          entry("notes.txt", "files/0123456789abcdef.csv")};
  bash.apply(entries);
  // The 16-character stem is cut to its first 8, and the slash and the tab in the name each become
  // an underscore. The upper-case .CSV still counts as a data file.
  const auto expected = copies / "01234567-dir_x_y.CSV";
  EXPECT_EQ(entries[0].bash_path, expected.string());
  EXPECT_EQ(read(expected), "a,b\n1,2\n");
  // This entry's stored file ends in .csv, but the entry's own name decides.
  EXPECT_FALSE(entries[1].bash_path.has_value());
}

TEST_F(BashCopiesTest, ReusesEqualSizeAndReplacesChangedCopies) {
  stored("files/abc.csv", "1,2\n");
  std::vector<ManifestAttachment> entries{entry("t.csv", "files/abc.csv")};
  bash.apply(entries);
  const fs::path copy = *entries[0].bash_path;
  // Both texts are 4 bytes long, and apply compares sizes, not content. The later edit is 20
  // bytes, so it is replaced.
  std::ofstream(copy) << "9,9\n";  // same size: kept
  bash.apply(entries);
  EXPECT_EQ(read(copy), "9,9\n");
  std::ofstream(copy) << "edited by the shell\n";
  bash.apply(entries);
  EXPECT_EQ(read(copy), "1,2\n");
}

TEST_F(BashCopiesTest, MissingOrForeignSourcesGiveNoPath) {
  stored("secret.csv", "outside");
  std::vector<ManifestAttachment> entries{entry("a.csv", "files/missing.csv"), entry("b.csv", "../secret.csv"),
                                          entry("c.csv", "/etc/passwd")};
  for (auto& e : entries) e.bash_path = "stale";
  log::LogCapture capture;
  bash.apply(entries);
  for (const auto& e : entries) EXPECT_FALSE(e.bash_path.has_value()) << e.name;
  // A refused source is skipped without an exception, so no warning is logged, and the copies'
  // folder is created only after a source has been opened.
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(fs::exists(copies));
}

TEST_F(BashCopiesTest, ALinkInTheScratchFolderIsNotFollowed) {
  stored("files/abc.csv", "1,2\n");
  const fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_directories(copies);
  // The link sits at the copy's own name. lstat sees the link rather than its target, so apply
  // removes it and puts a regular file there.
  fs::create_symlink(victim, copies / "abc-t.csv");
  std::vector<ManifestAttachment> entries{entry("t.csv", "files/abc.csv")};
  bash.apply(entries);
  EXPECT_EQ(read(victim), "keep me");
  EXPECT_EQ(read(copies / "abc-t.csv"), "1,2\n");
}

// A sandboxed command swaps the copies' folder and the copy itself for links to a user file while
// the copies are made: the user's file never changes.
TEST_F(BashCopiesTest, LinksSwappedInDuringTheCopyAreNeverWrittenThrough) {
  stored("files/abc.csv", "1,2,3,4,5,6\n");
  const fs::path victim_dir = dir.path() / "victim";
  fs::create_directories(victim_dir);
  std::ofstream(victim_dir / "abc-t.csv") << "keep me";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path scratch = copies.parent_path();
    fs::create_directories(scratch);
    for (int i = 0; !stop.load(); ++i) {
      std::error_code ec;
      fs::remove(scratch / "next", ec);
      // Even rounds put a link in place of the whole folder; odd rounds restore a real folder with
      // a link at the copy's name. Errors go to ec, since the two threads disturb each other's
      // steps.
      if (i % 2 == 0) {
        fs::create_directory_symlink(victim_dir, scratch / "next", ec);
        fs::remove_all(copies, ec);
        fs::rename(scratch / "next", copies, ec);
      } else {
        fs::remove(copies, ec);  // the link, or an emptied folder
        fs::create_directories(copies, ec);
        fs::create_symlink(victim_dir / "abc-t.csv", copies / "abc-t.csv", ec);
      }
    }
  });
  // The entries' paths are not checked, because a copy may rightly fail while the folder is being
  // swapped.
  for (int i = 0; i < 300; ++i) {
    std::vector<ManifestAttachment> entries{entry("t.csv", "files/abc.csv")};
    bash.apply(entries);
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(read(victim_dir / "abc-t.csv"), "keep me");
}

TEST(BashCopyName, PrefixAndSafeName) {
  EXPECT_EQ(BashCopies::copy_name("files/abc.csv", "a/b\\c.csv"), "abc-a_b_c.csv");
  // An empty stem falls back to "file". In the next case U+0085 is two bytes but one character, so
  // it gives one underscore.
  EXPECT_EQ(BashCopies::copy_name("files/", "x.csv"), "file-x.csv");
  EXPECT_EQ(BashCopies::copy_name("files/0123456789.csv", "x\u0085.csv"), "01234567-x_.csv");
}

}  // namespace
}  // namespace lumadrift::app::chat
