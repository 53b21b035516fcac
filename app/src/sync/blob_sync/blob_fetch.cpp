#include "app/src/sync/blob_sync/blob_fetch.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include "agent-core/src/sync_crypto/blob.h"
#include "agent-core/src/sync_crypto/error.h"
#include "app/src/skills/manifest.h"
#include "app/src/storage/storage.h"
#include "app/src/sync/blob_sync/blob_upload.h"
#include "platform/base/file_replace.h"
#include "platform/base/time.h"
#include "platform/log/logger.h"

namespace lumadrift::app::blob_sync {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::blob_sync";
}  // namespace

namespace fs = std::filesystem;
namespace sc = agent::sync_crypto;

namespace {

struct Row {
  std::string storage_path;
  std::string mime_type;
  int64_t file_size = 0;
};

// A stored extension that can name a file of ours: plain ASCII letters and digits only, so nothing
// that came in a synced row can move the new file out of "files".
std::optional<std::string> plain_extension(const std::string& storage_path) {
  const fs::path ext = fs::path(storage_path).extension();
  std::string text = ext.string();
  if (text.size() < 2) return std::nullopt;
  text.erase(0, 1);
  if (text.size() > 16) return std::nullopt;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  return text;
}

std::optional<std::string> read_capped(const fs::path& path, uint64_t cap) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    data.append(buffer, static_cast<size_t>(in.gcount()));
    if (data.size() > cap) break;  // enough to know it is over the cap
  }
  if (in.bad()) return std::nullopt;
  return data;
}

// The conversation's attachment rows by content hash, the hashes in the order their newest message
// shows them.
struct HashGroups {
  std::vector<std::string> order;
  std::map<std::string, std::vector<Row>> rows;
};

HashGroups attachment_groups(const Database& db, const std::string& conversation_id) {
  HashGroups groups;
  db.main().with_connection([&](sqlite::Connection& c) {
    auto st = c.prepare(
        "SELECT f.content_hash, f.storage_path, f.mime_type, f.file_size FROM message_attachments ma "
        "JOIN messages m ON m.id = ma.message_id JOIN files f ON f.id = ma.attachment_id "
        "WHERE m.conversation_id = ?1 AND ma.deleted_at IS NULL AND m.deleted_at IS NULL AND f.deleted_at IS NULL "
        "AND f.content_hash IS NOT NULL AND f.content_hash != '' "
        "ORDER BY m.created_at DESC, ma.display_order ASC, f.created_at ASC");
    st.bind(1, conversation_id);
    while (st.step()) {
      std::string hash = st.get<std::string>(0);
      Row row{st.get<std::string>(1), st.get<std::string>(2), st.get<int64_t>(3)};
      auto [it, inserted] = groups.rows.try_emplace(hash);
      if (inserted) groups.order.push_back(hash);
      it->second.push_back(std::move(row));
    }
  });
  return groups;
}

bool any_file_here(const std::vector<Row>& rows, const fs::path& attachments_dir) {
  for (const Row& row : rows) {
    std::error_code ec;
    if (fs::is_regular_file(resolve_local_path(attachments_dir, row.storage_path), ec)) return true;
  }
  return false;
}

// What the blob costs the call's budget: its file's size, else the largest size its rows name.
uint64_t blob_size(const fs::path& blob, const std::vector<Row>& rows) {
  std::error_code size_ec;
  const uintmax_t on_disk = fs::file_size(blob, size_ec);
  if (!size_ec) return on_disk;
  int64_t largest = 0;
  for (const Row& row : rows) largest = std::max(largest, row.file_size);
  return largest > 0 ? static_cast<uint64_t>(largest) : 0;
}

// The blob's plain bytes; none when it is missing, over the cap or does not open under the key.
std::optional<sc::Bytes> open_blob(const fs::path& blob, const std::string& hash, const sc::Key& content_key,
                                   BlobFetchResult& result) {
  auto sealed = read_capped(blob, kFetchBlobCap);
  if (!sealed) return std::nullopt;
  if (sealed->size() > kFetchBlobCap) {
    LD_LOG_WARN("Blob {} exceeds the {} byte cap", hash, kFetchBlobCap);
    return std::nullopt;
  }
  try {
    return sc::decrypt_blob(content_key, hash,
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sealed->data()), sealed->size()));
  } catch (const sc::SyncCryptoError& e) {
    if (e.kind() == sc::SyncCryptoError::Kind::Corrupt) {
      LD_LOG_WARN("Blob {} is undecodable under the current key", hash);
      result.undecodable = true;
    } else {
      LD_LOG_WARN("Blob {} failed to decrypt; not materializing: {}", hash, e.message());
    }
    return std::nullopt;
  }
}

// Writes the plain bytes as "files/<hash>.<ext>", the extension a row's own if it is plain, else
// the one of its type; returns the new storage path.
std::string materialize(const std::string& hash, const std::vector<Row>& rows, const sc::Bytes& plain,
                        const fs::path& attachments_dir) {
  std::optional<std::string> extension;
  for (const Row& row : rows) {
    if ((extension = plain_extension(row.storage_path))) break;
  }
  if (!extension) extension = std::string(get_extension_for_content_type(rows.front().mime_type));
  std::string storage_path = generate_file_storage_path(hash, *extension);
  const fs::path target = attachments_dir / storage_path;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) throw Error(ec.message()).context(fmt::format("provision {}", target.parent_path().string()));
  fs::path temp = target;
  temp.replace_extension("tmp-fetching");
  const std::string_view bytes(reinterpret_cast<const char*>(plain.data()), plain.size());
  ec = try_replace_file(target, bytes, {.mode = 0666, .sync = false, .temp = temp}).code;
  if (ec) throw Error(ec.message()).context(fmt::format("materialize blob {}", hash));
  return storage_path;
}

// One call's fetching: the blobs and bytes it may still bring in, and the rows to point at them.
struct BlobFetching {
  const fs::path& cloud_dir;
  const fs::path& attachments_dir;
  const sc::Key& content_key;
  BlobFetchResult result;
  std::vector<std::pair<std::string, std::string>> updates;
  size_t blobs_left = kFetchMaxBlobs;
  uint64_t bytes_left = kFetchMaxBytes;

  // The hash's status: "cached", "gone", "skipped" (over the budget) or "fetched".
  std::string fetch(const std::string& hash, const std::vector<Row>& rows) {
    if (any_file_here(rows, attachments_dir)) return "cached";
    // Only a digest names a blob: any other text from a row could point outside the blob folder.
    if (!is_blob_id(hash)) return "gone";
    const fs::path blob = cloud_dir / "blobs" / hash;
    const uint64_t size = blob_size(blob, rows);
    if (blobs_left == 0 || size > bytes_left) return "skipped";
    const std::optional<sc::Bytes> plain = open_blob(blob, hash, content_key, result);
    if (!plain) return "gone";
    updates.emplace_back(hash, materialize(hash, rows, *plain, attachments_dir));
    --blobs_left;
    bytes_left -= size;
    return "fetched";
  }
};

}  // namespace

fs::path resolve_local_path(const fs::path& attachments_dir, const std::string& stored) {
  fs::path path(stored);
  if (path.is_absolute()) return path;
  return attachments_dir / path;
}

BlobFetchResult fetch_conversation_blobs(const Database& db, const std::string& conversation_id,
                                         const fs::path& cloud_dir, const fs::path& attachments_dir,
                                         const sc::Key& content_key) {
  HashGroups groups = attachment_groups(db, conversation_id);
  BlobFetching fetching{cloud_dir, attachments_dir, content_key};
  for (const std::string& hash : groups.order) {
    std::string status = fetching.fetch(hash, groups.rows[hash]);
    fetching.result.statuses.push_back({hash, std::move(status)});
  }
  for (const auto& [hash, storage_path] : fetching.updates) {
    db.main().execute(
        "UPDATE files SET storage_path = ?1, updated_at = ?2 WHERE content_hash = ?3 AND deleted_at IS NULL AND "
        "storage_path != ?4",
        storage_path, now_rfc3339(), hash, storage_path);
  }
  return fetching.result;
}

}  // namespace lumadrift::app::blob_sync
