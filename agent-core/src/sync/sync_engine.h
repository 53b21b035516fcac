#pragma once
// The snapshot sync engine: exchanges whole-database snapshots with other devices through one cloud
// folder. It owns its own connection to the main database file; the application's pool writes the
// same file beside it, and "PRAGMA data_version" tells the engine when that happened.
//
// Thread rules: one thread at a time. Every call runs on a blocking worker while the caller holds
// the application's engine-slot lock, so one process never runs two engine operations at once.
//
// Modes: with a key state the snapshot travels as the encrypted artifact "snapshot.db.enc"; without
// one as one zstd frame, "snapshot.db.zst" (a legacy uncompressed "snapshot.db" is still read).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent-core/src/sync/snapshot_merge.h"
#include "agent-core/src/sync/sync_meta.h"
#include "agent-core/src/sync/sync_table.h"
#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/sync_crypto.h"

namespace lumadrift::sqlite {
class Connection;
}

namespace lumadrift::agent::sync {

// What one pass did. Actions: "published-initial", "up-to-date", "flushed", "merged",
// "republished-ahead", "converged".
struct SyncOutcome {
  std::string action;
  uint64_t rows_merged = 0;
  bool republished = false;
  // The remote rows a merge of this pass held back (see held_back.h); empty when none was merged.
  std::vector<HeldBackRow> held_back;
  bool operator==(const SyncOutcome&) const = default;
};

// cloud_dir/"snapshot.db" with ".enc" / ".zst" appended to the whole path text.
std::filesystem::path encrypted_snapshot_name(const std::filesystem::path& snapshot);
std::filesystem::path compressed_snapshot_name(const std::filesystem::path& snapshot);

// Removes staging leftovers ("lumadrift-staged-", "lumadrift-snapshot-", "snapshot-plain-") at least
// `max_age` old; never enters sub-folders, never fails.
void sweep_stale_staged(const std::filesystem::path& folder, std::chrono::seconds max_age);

// Publishes the database behind `conn` as cloud_dir/"snapshot.db.zst" through a "VACUUM INTO" copy in
// the staging folder, then removes a legacy "snapshot.db". The target is replaced by a rename.
void publish_snapshot_compressed(sqlite::Connection& conn, const std::filesystem::path& snapshot,
                                 const std::filesystem::path& staging_dir);
// The same as the encrypted artifact "snapshot.db.enc": the compressed copy sealed under the key
// state's content key, behind a header that carries the hashed version and the key slot.
void publish_snapshot_encrypted(sqlite::Connection& conn, const std::filesystem::path& snapshot,
                                const std::filesystem::path& staging_dir, const sync_crypto::SyncCrypto& crypto);

class SyncEngine {
 public:
  // Largest database a remote snapshot may decompress into.
  static constexpr uint64_t kDefaultMaxSnapshotBytes = uint64_t{8} << 30;

  // Opens the engine's connection, records its meta marks ("device_id", "sync_version",
  // "sync_clean_exit"), computes the pending flush, sweeps stale staging files and validates the
  // registry against the live schema. Throws Error ("open sync connection {}", "sync registry
  // validation against live schema", or a database error).
  // Without a key state the engine exchanges unencrypted compressed snapshots.
  static std::unique_ptr<SyncEngine> create(const std::filesystem::path& db_path, std::filesystem::path cloud_dir,
                                            std::filesystem::path staging_dir,
                                            std::optional<sync_crypto::SyncCrypto> crypto);
  static std::unique_ptr<SyncEngine> create_with_tables(const std::filesystem::path& db_path,
                                                        std::filesystem::path cloud_dir,
                                                        std::filesystem::path staging_dir,
                                                        std::optional<sync_crypto::SyncCrypto> crypto,
                                                        std::vector<SyncTable> tables);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // One pass: publish into an empty folder, merge a remote snapshot that is ahead or diverged, or
  // publish pending local changes. The manual form lifts the flush throttle. A pass also publishes
  // again when the cloud folder holds this device's own version but the file does not open, and,
  // after one ran out of disk space, fails at once until space is freed (or the retry time passed).
  SyncOutcome sync_now();
  SyncOutcome sync_now_manual();
  SyncOutcome sync_now_inner(bool manual);

  // Publishes the local snapshot, bumping the version unless nothing was written since the last
  // publish or merge; the forced form always bumps.
  void publish();
  void force_publish();
  void publish_inner(bool force);

  // Publishes pending local changes when due; true when it published.
  bool maybe_flush(bool manual);
  SyncOutcome up_to_date_tail(bool manual);

  // Merges a staged remote snapshot (already planned as ahead or diverged) and decides whether this
  // device republishes or converges on the remote version. The staged file is only read.
  // `hashed_header_version` is the artifact header's version text in encrypted mode.
  SyncOutcome merge_against_staged(const std::filesystem::path& staged,
                                   const std::optional<std::string>& hashed_header_version, bool manual);

  int64_t data_version();
  // The local "sync_version", "0:local" when absent or unreadable.
  std::string current_version();

  // Reads the artifact a chunk at a time, opening each chunk under the content key and decompressing
  // it into a new staged file; returns the header of the bytes read and the staged path. A payload
  // that does not open although the header carries this device's own key slot is damaged data
  // (Corrupt), not a rejected key (Auth).
  std::pair<sync_crypto::ArtifactHeader, std::filesystem::path> stage_encrypted(const std::filesystem::path& artifact);

  const std::filesystem::path& cloud_dir() const { return cloud_dir_; }
  const std::optional<sync_crypto::SyncCrypto>& crypto() const { return crypto_; }
  const std::filesystem::path& staging_dir() const { return staging_dir_; }
  std::filesystem::path snapshot_path() const { return cloud_dir_ / "snapshot.db"; }
  bool pending_flush() const { return pending_flush_; }
  sqlite::Connection& connection() { return *conn_; }

  // The least time between two automatic flush publishes (270 s).
  void set_flush_interval(std::chrono::seconds interval) { flush_interval_ = interval; }
  void set_max_snapshot_bytes(uint64_t bytes) { max_snapshot_bytes_ = bytes; }
  // The most artifact bytes the last staging held in memory at once, however it ended.
  size_t last_stage_held_bytes() const { return last_stage_held_bytes_; }
  // How long passes wait after running out of disk space unless space is freed first (30 min).
  void set_disk_full_retry(std::chrono::seconds after) { disk_full_retry_ = after; }
  // The note left when a pass set a cloud snapshot that does not open aside (the sync screen shows
  // it); empty when none was. It goes when a pass merges a snapshot of the device it names (that
  // device has synced again), when another set-aside replaces it, or with `clear_set_aside_note`.
  std::string set_aside_note();
  void clear_set_aside_note();
  // Whether passes are waiting for disk space (see sync_now_inner).
  bool paused_for_disk_space() const { return disk_full_.has_value(); }
  // How free space is measured (statvfs by default), for tests.
  void set_free_space_probe(std::function<uint64_t(const std::filesystem::path&)> probe) {
    free_space_ = std::move(probe);
  }

 private:
  SyncEngine(std::unique_ptr<sqlite::Connection> conn, std::filesystem::path cloud_dir,
             std::filesystem::path staging_dir, std::optional<sync_crypto::SyncCrypto> crypto,
             std::vector<SyncTable> tables);

  // Where a file is and what it holds as far as the file system tells without reading it.
  struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  // The folder that ran out of room (the cloud, staging or database folder) and its free space then.
  struct DiskFull {
    std::filesystem::path folder;
    uint64_t free = 0;
    std::chrono::steady_clock::time_point at;
  };

  std::filesystem::path staged_name(std::string_view prefix) const;
  static std::optional<FileIdentity> identity_of(const std::filesystem::path& path);
  std::filesystem::path published_path() const;
  void record_published();
  std::optional<SyncOutcome> republish_if_own_snapshot_damaged();
  std::optional<std::string> snapshot_damage(const std::filesystem::path& snapshot);
  void open_payload_into(int in_fd, const sync_crypto::ArtifactHeader& header, std::span<const uint8_t> rest,
                         int out_fd, const std::filesystem::path& out_name);
  SyncOutcome set_aside_damaged(const std::filesystem::path& artifact, const std::string& why,
                                const std::optional<std::string>& hashed_version);
  bool opens_with_format_field_mended(const std::filesystem::path& artifact);
  void wait_for_disk_space();
  void note_disk_full(const std::exception& error);
  SyncOutcome pass_unencrypted(bool manual);
  SyncOutcome pass_encrypted(bool manual);
  void write_snapshot();

  std::unique_ptr<sqlite::Connection> conn_;
  std::filesystem::path cloud_dir_;
  std::filesystem::path staging_dir_;
  std::optional<sync_crypto::SyncCrypto> crypto_;
  std::vector<SyncTable> tables_;
  std::chrono::seconds flush_interval_{270};
  std::chrono::seconds stage_max_age_{86400};
  std::optional<std::chrono::steady_clock::time_point> last_publish_at_;
  int64_t last_data_version_ = 0;
  std::optional<int64_t> published_data_version_;
  bool pending_flush_ = false;
  uint64_t max_snapshot_bytes_ = kDefaultMaxSnapshotBytes;
  size_t last_stage_held_bytes_ = 0;
  std::filesystem::path db_dir_;
  // The published snapshot as last found to open (or as written); unset until a pass checks it.
  std::optional<FileIdentity> verified_snapshot_;
  std::optional<DiskFull> disk_full_;
  std::chrono::seconds disk_full_retry_{1800};
  std::function<uint64_t(const std::filesystem::path&)> free_space_;
};

// Sum of local rows (within each table's exchange filter) that the attached "remote_db" lacks or
// holds in an older version; attaches the staged file for the count.
uint64_t local_rows_absent_from_remote(sqlite::Connection& conn, const std::filesystem::path& staged,
                                       std::span<const SyncTable> tables);

}  // namespace lumadrift::agent::sync
