#include "app/src/sync/blob_sync/blob_upload.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "agent-core/src/sync_crypto/blob.h"
#include "agent-core/src/sync_crypto/error.h"
#include "app/src/db/skills.h"
#include "app/src/skills/manifest.h"
#include "app/src/skills/roots.h"
#include "app/src/storage/storage.h"
#include "app/src/sync/blob_sync/blob_fetch.h"
#include "platform/base/file_replace.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::sync";
}  // namespace

namespace fs = std::filesystem;
namespace sc = agent::sync_crypto;

namespace blob_sync {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::blob_sync";
}  // namespace

namespace {

// Whether the blob already at `target` is whole: it opens under the content key to the digest it is
// named by. A blob is read once per size and modification time in a process, not at every pass.
bool present_blob_is_sound(const fs::path& target, const std::string& id, const sc::Key& content_key) {
  static std::mutex mutex;
  static std::set<std::tuple<std::string, uintmax_t, int64_t>> verified;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return false;
  const auto state = std::tuple(target.string(), static_cast<uintmax_t>(st.st_size),
                                static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  {
    std::lock_guard lock(mutex);
    if (verified.contains(state)) return true;
  }
  try {
    (void)sc::decrypt_blob(content_key, id, sc::read_blob_file(target));
  } catch (const sc::SyncCryptoError& e) {
    // A file that cannot be read now may be one the cloud drive is still fetching: left for later.
    if (e.kind() == sc::SyncCryptoError::Kind::Io) return true;
    LD_LOG_WARN("Blob {} in the container is damaged ({}); writing it again", id, e.what());
    return false;
  }
  std::lock_guard lock(mutex);
  verified.insert(state);
  return true;
}

std::optional<std::string> read_whole(const fs::path& path, std::error_code& ec) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ec = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return std::nullopt;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    ec = std::error_code(EIO, std::generic_category());
    return std::nullopt;
  }
  return data;
}

// A manifest entry's path that stays inside its skill folder: repeated separators and inner "."
// segments drop out; a root, a leading "." segment or any ".." segment refuses it.
bool plain_manifest_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  bool first = true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      if (part == ".." || (first && part == ".")) return false;
      if (part.find('\\') != std::string_view::npos || (part.size() >= 2 && part[1] == ':')) return false;
      first = false;
    }
    start = end + 1;
  }
  return !first;
}

}  // namespace

bool is_blob_id(std::string_view text) { return skills::is_content_digest(text); }

// Writes `bytes` to a fresh temporary beside `target`, flushes it to disk and renames it into place;
// the temporary is gone again when any step fails. Without the flush a crash could leave the name
// pointing at a short file, and a present blob is not written again.
std::error_code write_blob_file(const fs::path& target, const sc::Bytes& bytes) {
  fs::path temp = target;
  temp += ".tmp-" + uuid_v7();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return try_replace_file(target, text, {.mode = 0666, .temp = temp}).code;
}

size_t upload_blobs(const fs::path& cloud_dir, const std::vector<BlobSource>& sources, const sc::Key& content_key,
                    const BlobWriter& write) {
  const fs::path blobs = cloud_dir / "blobs";
  std::error_code ec;
  fs::create_directories(blobs, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("provision {}", blobs.string()));

  size_t uploaded = 0;
  size_t failures = 0;
  for (const BlobSource& source : sources) {
    // Only a digest may name a file in the blob folder.
    if (!is_blob_id(source.content_hash)) {
      LD_LOG_WARN("Blob source {} does not match its content hash; skipped", source.label);
      continue;
    }
    const fs::path target = blobs / source.content_hash;
    std::error_code exists_ec;
    if (fs::exists(target, exists_ec) && present_blob_is_sound(target, source.content_hash, content_key)) continue;

    std::error_code meta_ec;
    const uintmax_t size = fs::file_size(source.source_path, meta_ec);
    if (meta_ec) {
      LD_LOG_WARN("Blob source {} unreadable, skipped: {}", source.label, meta_ec.message());
      continue;
    }
    if (size > kMaxBlobSourceBytes) {
      LD_LOG_WARN("Blob source {} is {} bytes, above the {} byte cap; skipped", source.label, size,
                  kMaxBlobSourceBytes);
      continue;
    }
    std::error_code read_ec;
    auto bytes = read_whole(source.source_path, read_ec);
    if (!bytes || bytes->size() > kMaxBlobSourceBytes) {
      LD_LOG_WARN("Blob source {} unreadable, skipped: {}", source.label,
                  read_ec ? read_ec.message() : std::string("file grew past the cap"));
      continue;
    }
    const std::span<const uint8_t> plain(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    if (hash_bytes(plain) != source.content_hash) {
      LD_LOG_WARN("Blob source {} does not match its content hash; skipped", source.label);
      continue;
    }
    sc::Bytes sealed;
    try {
      sealed = sc::encrypt_blob(content_key, source.content_hash, plain);
    } catch (const Error& e) {
      LD_LOG_WARN("Blob {} failed to encrypt; skipped: {}", source.content_hash, e.message());
      continue;
    }
    bytes.reset();
    const std::error_code write_ec = write(target, sealed);
    if (!write_ec) {
      ++uploaded;
      failures = 0;
      continue;
    }
    LD_LOG_WARN("Blob {} not uploaded: {}", source.content_hash, write_ec.message());
    ++failures;
    if (write_ec == std::errc::resource_deadlock_would_occur) {
      LD_LOG_WARN("Container congested (EDEADLK); deferring {} blob upload(s) to a later pass",
                  sources.size() - uploaded);
      break;
    }
    if (failures > 4) {
      LD_LOG_WARN("{} consecutive blob write failures; deferring the rest to a later pass", failures);
      break;
    }
  }
  if (uploaded >= 1) LD_LOG_INFO("Uploaded {} new blob(s) to the container", uploaded);
  return uploaded;
}

size_t sweep_stale_blob_temps(const fs::path& cloud_dir) {
  std::error_code ec;
  fs::directory_iterator it(cloud_dir / "blobs", ec);
  if (ec) return 0;
  const int64_t limit = static_cast<int64_t>(::time(nullptr)) - kStaleTempSeconds;
  size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (!skills::is_utf8(name) || name.find(".tmp-") == std::string::npos) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (!(static_cast<int64_t>(st.st_mtime) < limit)) continue;
    std::error_code rm_ec;
    if (fs::remove(path, rm_ec) && !rm_ec) ++removed;
  }
  return removed;
}

size_t ensure_referenced_blobs_uploaded(const Database& db, const fs::path& attachments_dir, const fs::path& cloud_dir,
                                        const sc::Key& content_key) {
  std::vector<BlobSource> sources;
  db.main().with_connection([&](sqlite::Connection& c) {
    auto st = c.prepare(
        "SELECT storage_path, content_hash FROM files WHERE deleted_at IS NULL AND content_hash IS NOT NULL AND "
        "storage_path IS NOT NULL");
    while (st.step()) {
      std::string storage_path = st.get<std::string>(0);
      std::string hash = st.get<std::string>(1);
      fs::path local = resolve_local_path(attachments_dir, storage_path);
      sources.push_back({std::move(storage_path), std::move(local), std::move(hash)});
    }
  });
  return upload_blobs(cloud_dir, sources, content_key);
}

size_t ensure_skill_blobs_uploaded(const Database& db, const fs::path& user_skill_root, const fs::path& cloud_dir,
                                   const sc::Key& content_key) {
  std::vector<BlobSource> sources;
  for (const auto& [skill, hashes] : db::live_skill_file_hashes(db)) {
    (void)hashes;
    if (!skills::is_safe_dir_name(skill.path)) continue;
    const fs::path folder = user_skill_root / skill.path;
    for (const auto& entry : skill.files_manifest) {
      if (!plain_manifest_path(entry.path)) continue;
      sources.push_back({skill.path + "/" + entry.path, folder / fs::path(entry.path).lexically_normal(), entry.hash});
    }
  }
  return upload_blobs(cloud_dir, sources, content_key);
}

}  // namespace blob_sync

}  // namespace lumadrift::app
