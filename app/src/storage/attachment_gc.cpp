/*
 * Reclaims attachment storage in two passes that meet in the `files` table. The first tombstones
 * old rows without a live link to a live message, which blanks their storage path. The second
 * collects the file names that live rows still hold and unlinks old files in the blob folder that
 * are not among them. `run` keeps this order, so a row and its file can go in the same start.
 */
#include "app/src/storage/attachment_gc.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

#include "app/src/db/database.h"
#include "app/src/db/soft_delete.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/statement.h"

namespace lumadrift::app::attachment_gc {
namespace fs = std::filesystem;
namespace {

// Joins the two parts of the stat time, then casts because the system clock may tick more coarsely
// than nanoseconds.
std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

std::string full_text(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->chain();
  return e.what();
}

}  // namespace

int64_t tombstone_unlinked_files(sqlite::Pool& main_db) {
  SystemTime now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  std::string now_text = format_rfc3339(now);
  // The query compares times as text, so the cutoff is written by the same formatter as the
  // present time. The comparison is strict: with an age of one day, a row made exactly 24 hours
  // ago stays.
  std::string cutoff_text = format_rfc3339(now - std::chrono::duration_cast<std::chrono::nanoseconds>(kUnlinkedRowAge));
  // A link protects its file row while both the link and its message are undeleted. Rows that
  // already carry `deleted_at` are passed over, so they keep their first deletion time and are not
  // counted again.
  static const std::string sql = tombstone_update("files",
                                                  "deleted_at IS NULL AND created_at < ?2 AND NOT EXISTS ( "
                                                  "SELECT 1 FROM message_attachments ma "
                                                  "JOIN messages m ON m.id = ma.message_id "
                                                  "WHERE ma.attachment_id = files.id "
                                                  "AND ma.deleted_at IS NULL AND m.deleted_at IS NULL)");
  return main_db.execute(sql, now_text, cutoff_text);
}

uint64_t sweep_local_blobs(sqlite::Pool& main_db, const fs::path& files_dir, std::chrono::nanoseconds grace,
                           std::chrono::system_clock::time_point now) {
  // Filled before the folder is listed. A file stored after this query has no name here, and its
  // recent modification time is what keeps it.
  std::unordered_set<std::string> referenced;
  main_db.with_connection([&](sqlite::Connection& c) {
    auto st = c.query("SELECT storage_path FROM files WHERE deleted_at IS NULL AND storage_path != ''");
    while (st.step()) {
      if (st.column_type(0) == sqlite::ColumnType::Null) continue;
      std::string path = st.get<std::string>(0);
      // Just the last part of the path is compared, so a row for "fetch/a.md" also protects "a.md"
      // in this folder. The overlap can spare a file too many, not remove one too many.
      fs::path name = fs::path(path).filename();
      if (name.empty() || !utf8::is_valid(name.string())) continue;
      referenced.insert(name.string());
    }
  });

  uint64_t removed = 0;
  std::error_code ec;
  // A link in place of the blob folder (or its parent) would take the pass into another folder.
  if (fs::is_symlink(fs::symlink_status(files_dir, ec)) ||
      fs::is_symlink(fs::symlink_status(files_dir.parent_path(), ec))) {
    LD_LOG_WARN("🧹 [attachment_gc] Not following the link at {}", files_dir.string());
    return 0;
  }
  fs::directory_iterator it(files_dir, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    // A name that is not valid UTF-8 was left out of the set above, so it cannot be shown to be
    // unreferenced and the file stays.
    if (!utf8::is_valid(name) || referenced.contains(name)) continue;
    struct stat st;
    // lstat: a link is judged and removed as a link, never through its target.
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
    auto modified = mtime_of(st);
    // With a grace of one hour, a file aged 59 minutes stays and one aged exactly 60 goes. A time
    // in the future, as after a clock change, also keeps the file.
    if (modified > now || now - modified < grace) continue;
    if (::unlink(path.c_str()) == 0) {
      ++removed;
    } else {
      LD_LOG_WARN("🧹 [attachment_gc] Could not remove {}: {}", path.string(),
                  std::generic_category().message(errno));
    }
  }
  return removed;
}

void run(const Database& db, const fs::path& attachments_dir) {
  try {
    // Has its own try block, so a failure here does not stop the blob pass; rows left live simply
    // go on protecting their files.
    int64_t n = tombstone_unlinked_files(db.main());
    if (n != 0) LD_LOG_INFO("🧹 [attachment_gc] Tombstoned {} unlinked file row(s)", n);
  } catch (const std::exception& e) {
    LD_LOG_WARN("🧹 [attachment_gc] Unlinked file pass failed: {}", full_text(e));
  }
  try {
    uint64_t n =
        sweep_local_blobs(db.main(), attachments_dir / "files", kBlobGracePeriod, std::chrono::system_clock::now());
    if (n != 0) LD_LOG_INFO("🧹 [attachment_gc] Removed {} unreferenced blob(s)", n);
  } catch (const std::exception& e) {
    LD_LOG_WARN("🧹 [attachment_gc] Blob pass failed: {}", full_text(e));
  }
}

}  // namespace lumadrift::app::attachment_gc
