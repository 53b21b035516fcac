/*
 * Deletes files in the blob folder that no live file row or live skill refers to. The live hashes
 * are gathered first, then each entry's name is reduced to the hash it belongs to and looked up
 * among them. An entry that cannot be judged, such as one whose status cannot be read, is kept.
 */
#include "app/src/sync/blob_sync/blob_gc.h"

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <system_error>
#include <unordered_set>

#include "app/src/db/skills.h"
#include "app/src/skills/manifest.h"
#include "platform/log/logger.h"

namespace lumadrift::app::blob_sync {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::blob_sync";
}  // namespace

namespace fs = std::filesystem;

namespace {
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}
}  // namespace

// Maps a temporary's name to its blob, so temporaries of a live blob are kept with it.
// "abc.tmp-uploading" gives "abc", while "abc.tmp-7" stays whole because "abc" is not a 64-digit
// hex digest.
std::string blob_entry_key(std::string_view name) {
  constexpr std::string_view kUploading = ".tmp-uploading";
  if (name.ends_with(kUploading)) return std::string(name.substr(0, name.size() - kUploading.size()));
  const size_t at = name.rfind(".tmp-");
  if (at != std::string_view::npos && is_hex_digest(name.substr(0, at))) return std::string(name.substr(0, at));
  return std::string(name);
}

uint64_t gc_orphan_blobs(const Database& db, const fs::path& cloud_dir, uint64_t min_age_seconds) {
  // Complete before the folder is listed: a failing query throws before anything is deleted.
  std::unordered_set<std::string> live;
  db.main().with_connection([&](sqlite::Connection& c) {
    auto st =
        c.prepare("SELECT DISTINCT content_hash FROM files WHERE deleted_at IS NULL AND content_hash IS NOT NULL");
    while (st.step()) live.insert(st.get<std::string>(0));
  });
  for (const auto& [skill, hashes] : db::live_skill_file_hashes(db)) {
    (void)skill;
    live.insert(hashes.begin(), hashes.end());
  }

  const fs::path blobs = cloud_dir / "blobs";
  std::error_code ec;
  fs::directory_iterator it(blobs, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("list {}", blobs.string()));

  const int64_t now = static_cast<int64_t>(::time(nullptr));
  uint64_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Failing to open the folder throws, but an error midway ends the pass and the count so far is
    // returned.
    if (ec) break;
    const fs::path path = it->path();
    std::error_code type_ec;
    if (!fs::is_regular_file(path, type_ec)) continue;
    const std::string name = path.filename().string();
    if (!skills::is_utf8(name)) continue;
    if (live.contains(blob_entry_key(name))) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const int64_t modified = static_cast<int64_t>(st.st_mtime);
    // Must precede the unsigned cast: a file 30 seconds ahead would give -30, which wraps to a
    // huge age and would pass as old.
    if (modified > now) continue;
    // An age equal to the minimum is enough: with 60, a file aged 59 seconds stays and one aged 60
    // goes.
    if (static_cast<uint64_t>(now - modified) < min_age_seconds) continue;
    std::error_code rm_ec;
    fs::remove(path, rm_ec);
    if (rm_ec) {
      LD_LOG_WARN("Blob GC could not remove {}: {}", path.string(), rm_ec.message());
      continue;
    }
    ++removed;
  }
  if (removed >= 1) LD_LOG_INFO("Blob GC removed {} orphan(s)", removed);
  return removed;
}

}  // namespace lumadrift::app::blob_sync
