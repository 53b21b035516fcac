/*
 * Checks both collection passes against a test store and real files in a temporary folder. Rows
 * get their age from `created_at`, files from a modification time set by `touch`, so the limits
 * are tested without waiting. The cases cover the age limits on both sides, links in place of
 * folders and files, and a full run in which the first pass frees files for the second.
 */
#include "app/src/storage/attachment_gc.h"

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/src/db/testing/store_fixture.h"
#include "platform/base/time.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts back from the real clock, because the row pass reads that clock itself and takes no time
// as a parameter.
std::string hours_ago(int hours) {
  return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                        std::chrono::hours(hours));
}

void touch(const fs::path& p, std::chrono::system_clock::time_point mtime) {
  fs::create_directories(p.parent_path());
  // The unnamed stream closes at the end of this statement, so its write is done before the time
  // is set below and cannot overwrite it.
  std::ofstream(p) << "bytes";
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
  // Splits the count into whole seconds and the rest, for access and modification time alike:
  // 1,500,000,000 becomes 1 second and 500,000,000 nanoseconds.
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class AttachmentGcTest : public testing::StoreTest {
 protected:
  // Size, path and hash all start with real values, so a test can see that a tombstone blanked
  // them.
  void file_row(const std::string& id, const std::string& storage_path, const std::string& created_at) {
    exec(
        "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
        "VALUES (?1, 'a.png', 5, 'image/png', ?2, 'hash', ?3, ?3)",
        id, storage_path, created_at);
  }
  // The id joins file and message, so different pairs get different link rows.
  void link(const std::string& message_id, const std::string& file_id) {
    exec(
        "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, created_at) "
        "VALUES (?1, ?2, 'file', ?3, 0, ?4)",
        file_id + "-" + message_id, message_id, file_id, now_rfc3339());
  }
};

TEST_F(AttachmentGcTest, TombstonesRowsNoLiveMessageUses) {
  std::string conv = conversation();
  std::string live = message(conv, "live").id;
  std::string gone = message(conv, "gone").id;
  exec("UPDATE messages SET deleted_at = ?1 WHERE id = ?2", now_rfc3339(), gone);

  // 25 and 23 hours lie on either side of the one-day limit. The rows of 48 hours are all old
  // enough, so their links alone decide.
  file_row("unlinked-old", "files/u.png", hours_ago(25));
  file_row("unlinked-young", "files/y.png", hours_ago(23));
  file_row("linked-live", "files/l.png", hours_ago(48));
  file_row("linked-deleted-message", "files/d.png", hours_ago(48));
  file_row("dead-link", "files/k.png", hours_ago(48));
  link(live, "linked-live");
  link(gone, "linked-deleted-message");
  link(live, "dead-link");
  exec("UPDATE message_attachments SET deleted_at = ?1 WHERE attachment_id = 'dead-link'", now_rfc3339());

  // The three are the old row without a link, the one whose message is deleted and the one whose
  // link is deleted.
  EXPECT_EQ(attachment_gc::tombstone_unlinked_files(db.main()), 3);
  for (const char* id : {"unlinked-old", "linked-deleted-message", "dead-link"}) {
    EXPECT_EQ(value("SELECT storage_path FROM files WHERE id = ?", id), "") << id;
    // The hash becomes NULL, while the path above becomes an empty string, which the blob pass
    // filters out.
    EXPECT_EQ(value("SELECT content_hash FROM files WHERE id = ?", id), std::nullopt) << id;
    EXPECT_EQ(count("SELECT file_size FROM files WHERE id = ?", id), 0) << id;
    EXPECT_TRUE(value("SELECT deleted_at FROM files WHERE id = ?", id).has_value()) << id;
    EXPECT_EQ(value("SELECT deleted_at FROM files WHERE id = ?", id),
              value("SELECT updated_at FROM files WHERE id = ?", id));
  }
  for (const char* id : {"unlinked-young", "linked-live"}) {
    EXPECT_EQ(value("SELECT deleted_at FROM files WHERE id = ?", id), std::nullopt) << id;
  }
  EXPECT_EQ(attachment_gc::tombstone_unlinked_files(db.main()), 0);  // tombstoned rows stay as they are
}

TEST_F(AttachmentGcTest, SweepsUnreferencedBlobsAfterTheGracePeriod) {
  fs::path files = dir.path() / "attachments" / "files";
  // One reading of the clock serves the file times and the sweep, so the file aged exactly one
  // hour sits right on the limit however long the test takes.
  auto now = std::chrono::system_clock::now();
  file_row("keep", "files/kept.png", hours_ago(1));
  file_row("other-folder", "fetch/fetched.md", hours_ago(1));
  touch(files / "kept.png", now - 100h);
  touch(files / "fetched.md", now - 100h);  // a live row names the bare file name
  touch(files / "exactly-hour.png", now - 1h);
  touch(files / "young.png", now - 59min);
  touch(files / "future.png", now + 1h);
  // Old and unreferenced, yet kept: the sweep does not go down into folders, and "sub" itself is
  // neither a regular file nor a link.
  touch(files / "sub" / "nested.png", now - 100h);

  EXPECT_EQ(attachment_gc::sweep_local_blobs(db.main(), files, 1h, now), 1u);
  EXPECT_TRUE(fs::exists(files / "kept.png"));
  EXPECT_TRUE(fs::exists(files / "fetched.md"));
  EXPECT_FALSE(fs::exists(files / "exactly-hour.png"));
  EXPECT_TRUE(fs::exists(files / "young.png"));
  EXPECT_TRUE(fs::exists(files / "future.png"));
  EXPECT_TRUE(fs::exists(files / "sub" / "nested.png"));

  // A folder that does not exist ends the pass with 0 instead of an error.
  EXPECT_EQ(attachment_gc::sweep_local_blobs(db.main(), dir.path() / "missing", 1h, now), 0u);
}

// A blob folder replaced by a link to another folder: the pass must not delete what lies there.
TEST_F(AttachmentGcTest, BlobPassNeverFollowsALinkedFolder) {
  const auto now = std::chrono::system_clock::now();
  const fs::path outside = dir.path() / "outside";
  // Old enough and named by no row, so nothing but the check for a linked folder can save it.
  touch(outside / "old.png", now - 100h);
  fs::create_directories(dir.path() / "attachments");
  const fs::path files = dir.path() / "attachments" / "files";
  fs::create_directory_symlink(outside, files);
  EXPECT_EQ(attachment_gc::sweep_local_blobs(db.main(), files, 1h, now), 0u);
  EXPECT_TRUE(fs::exists(outside / "old.png"));

  // A link inside the real folder is removed as a link; its target stays.
  fs::remove(files);
  // With the link gone, `touch` creates a real folder at the same path.
  touch(files / "unused.png", now - 100h);
  fs::create_symlink(outside / "old.png", files / "link.png");
  // The first entry leaves the access time alone; the second, filled in below, is the modification
  // time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  times[1].tv_sec = std::chrono::system_clock::to_time_t(now - 100h);
  // Without the no-follow flag this would age the target, and the link, just created, would still
  // be within its grace period.
  ASSERT_EQ(::utimensat(AT_FDCWD, (files / "link.png").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  // Counts "unused.png" and the link.
  EXPECT_EQ(attachment_gc::sweep_local_blobs(db.main(), files, 1h, now), 2u);
  // Looks at the link itself; a plain `exists` would follow it and answer for the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(files / "link.png")));
  EXPECT_TRUE(fs::exists(outside / "old.png"));
}

TEST_F(AttachmentGcTest, RunRemovesTheFilesOfTombstonedRows) {
  fs::path attachments = dir.path() / "attachments";
  auto now = std::chrono::system_clock::now();
  std::string conv = conversation();
  std::string live = message(conv, "live").id;
  file_row("orphan", "files/orphan.png", hours_ago(30));
  // Two rows share one stored file. The unlinked row is tombstoned, but the linked one still names
  // the file, so it must survive.
  file_row("shared-dead", "files/shared.png", hours_ago(30));
  file_row("shared-live", "files/shared.png", hours_ago(30));
  link(live, "shared-live");
  touch(attachments / "files" / "orphan.png", now - 30h);
  touch(attachments / "files" / "shared.png", now - 30h);

  // At 30 hours, rows and files are past both the one-day and the one-hour limit, so a single run
  // can take "orphan.png" along with its row.
  attachment_gc::run(db, attachments);
  EXPECT_FALSE(fs::exists(attachments / "files" / "orphan.png"));
  EXPECT_TRUE(fs::exists(attachments / "files" / "shared.png"));
  EXPECT_TRUE(fs::exists(attachments / "files" / "shared.png"));

  // The row pass looks for links in this table, so its query now fails inside `run`.
  exec("DROP TABLE message_attachments");
  EXPECT_NO_THROW(attachment_gc::run(db, attachments));  // failures are logged, not thrown
}

}  // namespace
}  // namespace lumadrift::app
