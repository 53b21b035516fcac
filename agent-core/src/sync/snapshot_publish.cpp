// The snapshot writers (sync_engine.h): the database copied with "VACUUM INTO" into the staging
// folder, compressed or compressed and sealed into a temporary file beside the cloud target, synced,
// and renamed over the target; and the sweep of staging leftovers.

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "agent-core/src/sync/coalescing_vfs.h"
#include "agent-core/src/sync/file_io.h"
#include "agent-core/src/sync/schema_version.h"
#include "agent-core/src/sync/snapshot_file.h"
#include "agent-core/src/sync/staging_lease.h"
#include "agent-core/src/sync/sync_engine.h"
#include "agent-core/src/sync/sync_meta.h"
#include "agent-core/src/sync/zstd_stream.h"
#include "platform/base/error.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::agent::sync {

namespace fs = std::filesystem;

namespace {
// The temporary name beside a cloud target: its last extension replaced by "tmp-{uuid}".
fs::path temp_beside(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension(fmt::format("tmp-{}", uuid_v7()));
  return temp;
}

fs::path vacuum_copy(sqlite::Connection& conn, const fs::path& staging_dir) {
  fs::path plain = staging_dir / fmt::format("snapshot-plain-{}.tmp", uuid_v7());
  if (exists_quietly(plain)) {
    std::error_code ec;
    fs::remove(plain, ec);
    if (ec) throw Error(ec.message()).context("remove stale temp snapshot");
  }
  with_context(fmt::format("VACUUM INTO temp snapshot {}", plain.string()), [&] {
    // The copy takes this connection's sync level. It is a scratch file, read once and removed (a
    // crash leaves it for the sweep), so waiting for it to reach the disk buys nothing; the artifact
    // made from it is synced before its rename.
    struct SyncLevel {
      sqlite::Connection& conn;
      int64_t level = conn.query_value<int64_t>("PRAGMA synchronous").value_or(2);
      ~SyncLevel() {
        try {
          conn.exec(fmt::format("PRAGMA synchronous = {}", level));
        } catch (const std::exception&) {  // a pragma on an open connection does not fail in practice
        }
      }
    } restore{conn};
    conn.exec("PRAGMA synchronous = OFF");
    try {
      // Written through the coalescing VFS: the same bytes in megabyte writes (see coalescing_vfs.h).
      auto st = conn.prepare("VACUUM INTO ?1");
      st.bind(1, coalescing_uri(plain));
      st.execute();
    } catch (...) {
      remove_quietly(plain);  // a full disk leaves a partial copy as large as what fitted
      throw;
    }
  });
  return plain;
}

// Removes the publish's plain copy however the publish ends.
struct PlainCopy {
  fs::path path;
  ~PlainCopy() { remove_quietly(path); }
};

void sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes the temporary file, then renames it over the target, so the target is whole or as it was;
// the temporary goes when either step fails. `kind` names the artifact in the rename's error.
template <typename Write>
void write_then_rename(const fs::path& temp, const fs::path& target, std::string_view kind, Write&& write) {
  try {
    write();
  } catch (...) {
    remove_quietly(temp);
    throw;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    remove_quietly(temp);
    throw Error(ec.message()).context(fmt::format("atomic rename of {} snapshot", kind));
  }
}

}  // namespace

fs::path encrypted_snapshot_name(const fs::path& snapshot) { return fs::path(snapshot.string() + ".enc"); }
fs::path compressed_snapshot_name(const fs::path& snapshot) { return fs::path(snapshot.string() + ".zst"); }

void sweep_stale_staged(const fs::path& folder, std::chrono::seconds max_age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : it) {
    if (!is_staged_name(entry.path().filename().string())) continue;
    std::error_code mec;
    const auto modified = fs::last_write_time(entry.path(), mec);
    if (mec || modified > now) continue;
    if (now - modified >= max_age) {
      std::error_code rec;
      if (!entry.is_directory(rec)) fs::remove(entry.path(), rec);
    }
  }
}

void publish_snapshot_compressed(sqlite::Connection& conn, const fs::path& snapshot, const fs::path& staging_dir) {
  provision_dir(staging_dir);
  const fs::path target = compressed_snapshot_name(snapshot);
  const PlainCopy copy{vacuum_copy(conn, staging_dir)};
  const fs::path& plain = copy.path;
  const fs::path temp = temp_beside(target);
  const CloudTempClaim claim(staging_dir, temp);
  write_then_rename(temp, target, "compressed", [&] {
    with_context(fmt::format("write temp compressed snapshot {}", temp.string()),
                 [&] { zstd_compress_file(plain, temp); });
    sync_file(temp);
  });
  remove_quietly(snapshot);
}

namespace {

// The artifact written straight from the plain copy: header, then the copy, read in place through a
// mapping, compressed and sealed a piece at a time into the temporary file. Nothing of the size of
// the database is held in memory beyond the page cache the copy already sits in, and no pass copies
// the plain bytes: zstd reads them where they are mapped.
//
// One thread: zstd's workers would finish sooner on an idle machine, but they take more CPU for the
// same level and copy the input into buffers of their own, and most publishes are the sync passes'
// flushes, made in the background beside the user's work.
void write_encrypted_artifact(const fs::path& plain, const fs::path& temp, const sync_crypto::ArtifactHeader& header,
                              const sync_crypto::Key& content_key, const std::array<uint8_t, 16>& salt) {
  constexpr size_t kWriteSize = size_t{1} << 20;
  const MappedFile copy = with_context("read temp snapshot", [&] { return MappedFile(plain); });
  const std::string writing = fmt::format("write temp encrypted snapshot {}", temp.string());
  Fd out = with_context(writing, [&] { return open_write(temp); });
  ZstdInPlaceCompressor compressor(copy.bytes());
  sync_crypto::ChunkSealer sealer = sync_crypto::snapshot_payload_sealer(content_key, salt);
  sync_crypto::Bytes sealed = header.to_bytes();
  sealed.reserve(kWriteSize + sync_crypto::kChunkSize + 64);
  const auto flush = [&] {
    with_context(writing, [&] { write_all(out.get(), sealed); });
    sealed.clear();
  };
  for (;;) {
    const auto piece = with_context("zstd compress snapshot", [&] { return compressor.next(); });
    if (piece.empty()) break;
    sealer.add(piece, sealed);
    if (sealed.size() >= kWriteSize) flush();
  }
  sealer.finish(sealed);
  flush();
  // On disk before the rename makes it the snapshot, so a crash cannot leave an empty artifact.
  with_context(writing, [&] { sync_and_close(out); });
}

}  // namespace

void publish_snapshot_encrypted(sqlite::Connection& conn, const fs::path& snapshot, const fs::path& staging_dir,
                                const sync_crypto::SyncCrypto& crypto) {
  provision_dir(staging_dir);
  const fs::path target = encrypted_snapshot_name(snapshot);
  const PlainCopy copy{vacuum_copy(conn, staging_dir)};
  const fs::path& plain = copy.path;
  const std::string version = get_meta(conn, "sync_version").value_or(std::string(kNoVersion));
  auto [header, salt] = crypto.build_header(hash_version_id(version), canonical_schema_version(conn));
  const fs::path temp = temp_beside(target);
  const CloudTempClaim claim(staging_dir, temp);
  write_then_rename(temp, target, "encrypted", [&, &header = header, &salt = salt] {
    write_encrypted_artifact(plain, temp, header, crypto.content_key(), salt);
  });
}

}  // namespace lumadrift::agent::sync
