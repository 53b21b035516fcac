#include "agent-core/src/sync/sync_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <ctime>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include <fmt/format.h>

#include "agent-core/src/sync/coalescing_vfs.h"
#include "agent-core/src/sync/file_io.h"
#include "agent-core/src/sync/held_back.h"
#include "agent-core/src/sync/schema_version.h"
#include "agent-core/src/sync/snapshot_file.h"
#include "agent-core/src/sync/snapshot_merge.h"
#include "agent-core/src/sync/staging_lease.h"
#include "agent-core/src/sync/zstd_stream.h"
#include "agent-core/src/sync_crypto/error.h"
#include "platform/base/blake3.h"
#include "platform/base/error.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::agent::sync {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> meta_quietly(sqlite::Connection& conn, std::string_view key) {
  try {
    return get_meta(conn, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The BLAKE3 digest of a whole file, read a megabyte at a time. Throws Error.
std::string file_digest(const fs::path& path) {
  Fd in = open_read(path);
  Blake3Hasher hasher;
  std::vector<uint8_t> block(size_t{1} << 20);
  for (size_t n; (n = read_some(in.get(), block)) > 0;) hasher.update(std::span(block.data(), n));
  return hasher.finalize_hex();
}

// Bytes an unprivileged writer may still use on the file system of `path`; 0 when unknown.
uint64_t free_bytes(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

bool is_disk_full(const std::exception& error) {
  const auto* ours = dynamic_cast<const Error*>(&error);
  const std::string text = ours ? ours->chain() : error.what();
  return text.find(std::strerror(ENOSPC)) != std::string::npos ||
         text.find(std::strerror(EDQUOT)) != std::string::npos ||
         text.find("database or disk is full") != std::string::npos;
}

// Space that must come free before a pass that ran out of room tries again before its time.
constexpr uint64_t kRoomToRetry = uint64_t{16} << 20;

}  // namespace

// ---- construction ----

SyncEngine::SyncEngine(std::unique_ptr<sqlite::Connection> conn, fs::path cloud_dir, fs::path staging_dir,
                       std::optional<sync_crypto::SyncCrypto> crypto, std::vector<SyncTable> tables)
    : conn_(std::move(conn)),
      cloud_dir_(std::move(cloud_dir)),
      staging_dir_(std::move(staging_dir)),
      crypto_(std::move(crypto)),
      tables_(std::move(tables)) {}

SyncEngine::~SyncEngine() = default;

std::unique_ptr<SyncEngine> SyncEngine::create(const fs::path& db_path, fs::path cloud_dir, fs::path staging_dir,
                                               std::optional<sync_crypto::SyncCrypto> crypto) {
  const auto tables = sync_tables();
  return create_with_tables(db_path, std::move(cloud_dir), std::move(staging_dir), std::move(crypto),
                            std::vector<SyncTable>(tables.begin(), tables.end()));
}

std::unique_ptr<SyncEngine> SyncEngine::create_with_tables(const fs::path& db_path, fs::path cloud_dir,
                                                           fs::path staging_dir,
                                                           std::optional<sync_crypto::SyncCrypto> crypto,
                                                           std::vector<SyncTable> tables) {
  std::unique_ptr<sqlite::Connection> conn =
      with_context(fmt::format("open sync connection {}", db_path.string()), [&] {
        sqlite::ConnectionOptions options;
        options.busy_timeout = std::chrono::seconds(5);
        auto c = sqlite::Connection::open(db_path.string(), options);
        harden_connection(*c);
        return c;
      });
  std::unique_ptr<SyncEngine> engine(new SyncEngine(std::move(conn), std::move(cloud_dir), std::move(staging_dir),
                                                    std::move(crypto), std::move(tables)));
  engine->db_dir_ = db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
  sqlite::Connection& c = *engine->conn_;
  engine->last_data_version_ = engine->data_version();
  if (!get_meta(c, "device_id")) set_meta(c, "device_id", uuid_v7());
  if (!get_meta(c, "sync_version")) set_meta(c, "sync_version", kLocalVersion);
  const auto shipped = get_meta(c, "sync_shipped_row_watermark");
  const std::string watermark = row_watermark(c, engine->tables_);
  engine->pending_flush_ = engine->current_version() != kLocalVersion && (!shipped || *shipped != watermark);
  set_meta(c, "sync_clean_exit", "0");
  sweep_stale_staged(engine->staging_dir_, engine->stage_max_age_);
  with_context("sync registry validation against live schema", [&] { validate_registry(c, engine->tables_); });
  return engine;
}

// ---- meta ----

int64_t SyncEngine::data_version() {
  auto st = conn_->prepare("PRAGMA data_version");
  if (!st.step()) throw Error("PRAGMA data_version returned no row");
  return st.get<int64_t>(0);
}

std::string SyncEngine::current_version() {
  return meta_quietly(*conn_, "sync_version").value_or(std::string(kLocalVersion));
}

fs::path SyncEngine::staged_name(std::string_view prefix) const {
  return staging_dir_ / fmt::format("{}{}-{}.db", prefix, ::getpid(), uuid_v7());
}

// ---- publishing ----

void SyncEngine::publish() {
  const StagingLease lease(staging_dir_, stage_max_age_);
  publish_inner(false);
}
void SyncEngine::force_publish() {
  const StagingLease lease(staging_dir_, stage_max_age_);
  publish_inner(true);
}

void SyncEngine::publish_inner(bool force) {
  bool bump = true;
  if (!force && published_data_version_) bump = data_version() != *published_data_version_;
  if (bump) {
    const std::string local = current_version();
    const std::string device = meta_quietly(*conn_, "device_id").value_or("unknown");
    set_meta(*conn_, "sync_version", fmt::format("{}:{}", counter_of(local) + 1, device));
  }
  const std::string watermark = row_watermark(*conn_, tables_);
  write_snapshot();
  record_published();
  const int64_t dv = data_version();
  published_data_version_ = dv;
  last_data_version_ = dv;
  last_publish_at_ = std::chrono::steady_clock::now();
  pending_flush_ = false;
  set_meta(*conn_, "sync_clean_exit", "1");
  set_meta(*conn_, "sync_shipped_row_watermark", watermark);
}

void SyncEngine::write_snapshot() {
  if (crypto_) {
    publish_snapshot_encrypted(*conn_, snapshot_path(), staging_dir_, *crypto_);
  } else {
    publish_snapshot_compressed(*conn_, snapshot_path(), staging_dir_);
  }
}

fs::path SyncEngine::published_path() const {
  return crypto_ ? encrypted_snapshot_name(snapshot_path()) : compressed_snapshot_name(snapshot_path());
}

std::optional<SyncEngine::FileIdentity> SyncEngine::identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size),
                      int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                      int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// What was just published, by version and digest, so that a later pass can tell whether the file in
// the cloud folder is still the one written here.
void SyncEngine::record_published() {
  const fs::path path = published_path();
  try {
    const auto identity = identity_of(path);
    set_meta(*conn_, "sync_published_snapshot", current_version() + "\n" + file_digest(path));
    verified_snapshot_ = identity;
  } catch (const std::exception& e) {
    // Without a record the next passes do not check the file; the next publish records again.
    LD_LOG_WARN("⚠️ [sync] could not record the published snapshot's digest error={}", e.what());
  }
}

// The other devices read this device's snapshot but cannot replace it while it is the newest one: a
// payload damaged behind an intact header (a bad upload, a disk that flipped bits) would fail their
// passes until this device happened to write again. So while the cloud folder holds this device's own
// version, a pass looks at the file: the same file as last checked costs one stat, another one is
// digested, and one that is not what was written and does not open is published again. Every device
// keeps its whole database, so publishing over it loses nothing.
std::optional<SyncOutcome> SyncEngine::republish_if_own_snapshot_damaged() {
  const auto record = meta_quietly(*conn_, "sync_published_snapshot");
  if (!record) return std::nullopt;
  const size_t nl = record->find('\n');
  if (nl == std::string::npos || record->substr(0, nl) != current_version()) return std::nullopt;
  const fs::path path = published_path();
  const auto identity = identity_of(path);
  if (!identity || identity == verified_snapshot_) return std::nullopt;
  std::optional<std::string> damage;
  try {
    if (file_digest(path) != record->substr(nl + 1)) damage = snapshot_damage(path);
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable just now: the pass's own read reports it
  }
  if (!damage) {
    verified_snapshot_ = identity;
    return std::nullopt;
  }
  LD_LOG_WARN("⚠️ [sync] the snapshot this device published does not open; publishing it again error={}", *damage);
  publish_inner(false);
  return SyncOutcome{"published-initial", 0, false};
}

// Why the snapshot file does not open, read through to its end without writing anything; nullopt when
// it opens, when it cannot be read, or when it is sealed under another group's key.
std::optional<std::string> SyncEngine::snapshot_damage(const fs::path& snapshot) {
  std::error_code ec;
  if (!fs::is_regular_file(snapshot, ec)) return std::nullopt;  // not a file at all: not damage
  Fd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (sink.get() < 0) return std::nullopt;
  std::optional<Fd> in;
  try {
    in.emplace(open_read(snapshot));
  } catch (const Error&) {
    return std::nullopt;
  }
  // Bytes that cannot be read now, and a snapshot larger than this device takes, say nothing
  // about whether the file is sound.
  bool unreadable = false;
  try {
    if (crypto_) {
      auto [header, rest] = sync_crypto::read_artifact_header_from(in->get());
      open_payload_into(in->get(), header, rest, sink.get(), "/dev/null");
    } else {
      ZstdFileDecompressor decompressor(sink.get(), max_snapshot_bytes_);
      std::vector<uint8_t> block(size_t{1} << 17);
      const auto read = [&] {
        try {
          return read_some(in->get(), block);
        } catch (...) {
          unreadable = true;
          throw;
        }
      };
      for (size_t n; (n = read()) > 0;) decompressor.feed(std::span(block.data(), n));
      decompressor.finish();
    }
  } catch (const sync_crypto::SyncCryptoError& e) {
    using Kind = sync_crypto::SyncCryptoError::Kind;
    if (e.kind() == Kind::Io || e.kind() == Kind::Auth) return std::nullopt;
    return std::string(e.what());
  } catch (const Error& e) {
    const std::string text = e.chain();
    if (unreadable || text.starts_with("read encrypted artifact") ||
        text.find("decompressed snapshot exceeds") != std::string::npos) {
      return std::nullopt;
    }
    return text;
  }
  return std::nullopt;
}

// The file is renamed, not removed: it is kept in the folder for whoever wants to look at it.
SyncOutcome SyncEngine::set_aside_damaged(const fs::path& artifact, const std::string& why,
                                          const std::optional<std::string>& hashed_version) {
  // Which device published it: its version says so when it is the one this device merged last.
  // Without a readable version, the device whose snapshot this device merged last is named.
  std::string publisher;
  const std::string known = current_version();
  if (known.find(':') != std::string::npos &&
      (!hashed_version || *hashed_version == hash_version_id(known) || *hashed_version == known)) {
    publisher = known.substr(known.find(':') + 1);
    if (publisher == meta_quietly(*conn_, "device_id").value_or("")) publisher.clear();
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  fs::path aside = fs::path(artifact.string() + ".damaged-" + stamp);
  for (int n = 2; exists_quietly(aside); ++n)
    aside = fs::path(fmt::format("{}.damaged-{}-{}", artifact.string(), stamp, n));
  std::error_code ec;
  fs::rename(artifact, aside, ec);
  if (ec) {
    // Another device set it aside first: the next pass reads what took its place.
    if (!exists_quietly(artifact)) return {"up-to-date", 0, false};
    throw Error(ec.message()).context(fmt::format("set aside the damaged snapshot {}", artifact.string()));
  }
  publish_inner(true);
  const std::string from = publisher.empty() ? "" : fmt::format(" (published by the device {})", publisher);
  const std::string note = fmt::format(
      "The snapshot in the sync folder{} did not open: {}. It was set aside as {} and this device published its own "
      "in its place. Nothing is lost: every device keeps its whole history and sends what is missing at its next "
      "sync{}. Once every device has synced, the set-aside file may be deleted.",
      from, why, aside.filename().string(),
      publisher.empty() ? "" : fmt::format(", so let the device {} sync once", publisher));
  set_meta(*conn_, "sync_set_aside_snapshot", note);
  if (publisher.empty()) {
    conn_->execute("DELETE FROM meta WHERE key = 'sync_set_aside_publisher'");
  } else {
    set_meta(*conn_, "sync_set_aside_publisher", publisher);
  }
  LD_LOG_WARN("⚠️ [sync] a damaged cloud snapshot was set aside and replaced file={} error={}", aside.string(),
              why);
  return {"published-initial", 0, false};
}

// Whether the artifact opens whole under this group's key when its format field is read as this
// program's format: then only that field is damaged, and the file is not a newer program's.
bool SyncEngine::opens_with_format_field_mended(const fs::path& artifact) {
  if (!crypto_) return false;
  const fs::path mended = staged_name("lumadrift-staged-");
  try {
    provision_dir(staging_dir_);
    fs::copy_file(artifact, mended, fs::copy_options::overwrite_existing);
    {
      Fd out(::open(mended.c_str(), O_WRONLY | O_CLOEXEC));
      const uint8_t format[2] = {static_cast<uint8_t>(sync_crypto::kArtifactFormatVersion & 0xff),
                                 static_cast<uint8_t>(sync_crypto::kArtifactFormatVersion >> 8)};
      if (out.get() < 0 || ::pwrite(out.get(), format, 2, sync_crypto::kArtifactMagic.size()) != 2) {
        remove_quietly(mended);
        return false;
      }
    }
    Fd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    Fd in = open_read(mended);
    auto [header, rest] = sync_crypto::read_artifact_header_from(in.get());
    if (!crypto_->holds_slot_of(header)) {
      remove_quietly(mended);
      return false;
    }
    open_payload_into(in.get(), header, rest, sink.get(), "/dev/null");
  } catch (const std::exception&) {
    remove_quietly(mended);
    return false;
  }
  remove_quietly(mended);
  return true;
}

std::string SyncEngine::set_aside_note() { return meta_quietly(*conn_, "sync_set_aside_snapshot").value_or(""); }

void SyncEngine::clear_set_aside_note() {
  conn_->execute("DELETE FROM meta WHERE key IN ('sync_set_aside_snapshot', 'sync_set_aside_publisher')");
}

bool SyncEngine::maybe_flush(bool manual) {
  if (pending_flush_) {
    pending_flush_ = false;
    publish_inner(true);
    return true;
  }
  const std::string local = current_version();
  bool due_check = false;
  if (local != kLocalVersion) {
    if (data_version() != last_data_version_) due_check = true;
  } else {
    return false;
  }
  if (!due_check) {
    const auto shipped = get_meta(*conn_, "sync_shipped_row_watermark");
    if (shipped && *shipped == row_watermark(*conn_, tables_)) return false;
  }
  const bool due =
      manual || !last_publish_at_ || std::chrono::steady_clock::now() - *last_publish_at_ >= flush_interval_;
  if (!due) return false;
  publish_inner(true);
  return true;
}

SyncOutcome SyncEngine::up_to_date_tail(bool manual) {
  if (maybe_flush(manual)) return {"flushed", 0, true};
  return {"up-to-date", 0, false};
}

// ---- passes ----

SyncOutcome SyncEngine::sync_now() { return sync_now_inner(false); }
SyncOutcome SyncEngine::sync_now_manual() { return sync_now_inner(true); }

SyncOutcome SyncEngine::sync_now_inner(bool manual) {
  // Every pass clears what failed or killed publishes and reads left behind, here and in the cloud.
  const StagingLease lease(staging_dir_, stage_max_age_);
  sweep_cloud_temps(cloud_dir_, stage_max_age_);
  wait_for_disk_space();
  try {
    SyncOutcome outcome = crypto_ ? pass_encrypted(manual) : pass_unencrypted(manual);
    disk_full_.reset();
    return outcome;
  } catch (const std::exception& e) {
    note_disk_full(e);
    throw;
  }
}

// A pass that ran out of disk space would only copy the same snapshot again and fail the same way,
// every pass, filling what space comes free. So later passes stop at once, with the reason as their
// error (the sync screen shows it), until space has come free in the folder that was full or the
// retry time has passed.
void SyncEngine::wait_for_disk_space() {
  if (!disk_full_) return;
  const std::function<uint64_t(const fs::path&)> space = free_space_ ? free_space_ : free_bytes;
  const bool freed = space(disk_full_->folder) >= disk_full_->free + kRoomToRetry;
  if (freed || std::chrono::steady_clock::now() - disk_full_->at >= disk_full_retry_) {
    disk_full_.reset();
    return;
  }
  const std::string_view which = disk_full_->folder == cloud_dir_     ? "the sync folder"
                                 : disk_full_->folder == staging_dir_ ? "the local sync copy"
                                                                      : "the database";
  throw Error(
      fmt::format("Sync is paused: the disk is full (no room for {} in {}). It resumes once space is freed there.",
                  which, disk_full_->folder.string()));
}

void SyncEngine::note_disk_full(const std::exception& error) {
  if (!is_disk_full(error)) return;
  const std::function<uint64_t(const fs::path&)> space = free_space_ ? free_space_ : free_bytes;
  const auto* ours = dynamic_cast<const Error*>(&error);
  const std::string text = ours ? ours->chain() : error.what();
  // The folder the failing write names; otherwise the one of the three with the least room left. A
  // database that cannot grow says so without a path ("database or disk is full").
  const fs::path folders[] = {cloud_dir_, staging_dir_, db_dir_};
  std::optional<fs::path> full;
  // The write that failed names its file first (the context of the error); a path named after it
  // is what was being read. One folder may lie inside another: then the longer one is meant.
  size_t first = std::string::npos;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const size_t at = text.find(folder.string() + "/");
    if (at == std::string::npos) continue;
    if (at < first || (at == first && folder.string().size() > full->string().size())) {
      first = at;
      full = folder;
    }
  }
  if (!full && text.find("database or disk is full") != std::string::npos) full = db_dir_;
  if (!full) {
    uint64_t least = UINT64_MAX;
    for (const auto& folder : folders) {
      if (folder.empty()) continue;
      const uint64_t room = space(folder);
      if (room < least) {
        least = room;
        full = folder;
      }
    }
  }
  disk_full_ = DiskFull{*full, space(*full), std::chrono::steady_clock::now()};
  LD_LOG_WARN("⚠️ [sync] out of disk space; passes wait until space is freed folder={} error={}", full->string(),
              error.what());
}

std::pair<sync_crypto::ArtifactHeader, fs::path> SyncEngine::stage_encrypted(const fs::path& artifact) {
  if (!crypto_) throw Error("stage_encrypted without crypto state");
  // The artifact is authenticated, opened and decompressed as it is read, so what it costs in memory
  // is a few chunks whatever its size: anyone who can write the cloud folder can make it large.
  Fd in = with_context("read encrypted artifact", [&] { return open_read(artifact); });
  auto [header, rest] = sync_crypto::read_artifact_header_from(in.get());
  std::error_code ec;
  fs::create_directories(staging_dir_, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("provision cache dir {}", staging_dir_.string()));
  const fs::path staged = staged_name("lumadrift-staged-");
  try {
    Fd out = with_context(fmt::format("create {}", staged.string()), [&] { return open_write(staged); });
    open_payload_into(in.get(), header, rest, out.get(), staged);
    out.close_checked("close");
  } catch (...) {
    // A half-written copy is useless, and a hostile payload could leave a large one every pass.
    remove_quietly(staged);
    throw;
  }
  clear_wal_mode(staged);
  return {std::move(header), staged};
}

// Opens the payload after the header chunk by chunk under the content key and decompresses it into
// `out_fd` as it goes. `rest` is what the header read took past the header.
void SyncEngine::open_payload_into(int in_fd, const sync_crypto::ArtifactHeader& header, std::span<const uint8_t> rest,
                                   int out_fd, const fs::path& out_name) {
  sync_crypto::ChunkOpener opener = sync_crypto::snapshot_payload_opener(crypto_->content_key(), header.stream_salt);
  struct HeldBytes {
    const sync_crypto::ChunkOpener& opener;
    size_t& record;
    ~HeldBytes() { record = opener.held_high_water(); }
  } held{opener, last_stage_held_bytes_};
  ZstdFileDecompressor decompressor(out_fd, max_snapshot_bytes_);
  sync_crypto::Bytes plain;
  const auto open_piece = [&](std::span<const uint8_t> piece, bool end) {
    plain.clear();
    try {
      opener.add(piece, plain);
      if (end) opener.finish(plain);
    } catch (const sync_crypto::SyncCryptoError& e) {
      // The slot in the header is this group's own: the key is the right one and the bytes are bad.
      if (e.kind() == sync_crypto::SyncCryptoError::Kind::Auth && crypto_->holds_slot_of(header)) {
        throw sync_crypto::SyncCryptoError::corrupt("snapshot payload does not open under the group's key");
      }
      throw;
    }
    with_context(fmt::format("zstd decompress into {}", out_name.string()), [&] {
      decompressor.feed(plain);
      if (end) decompressor.finish();
    });
  };
  open_piece(rest, false);
  std::vector<uint8_t> block(sync_crypto::kChunkSize);
  for (;;) {
    const size_t n = with_context("read encrypted artifact", [&] { return read_some(in_fd, block); });
    open_piece(std::span(block.data(), n), n == 0);
    if (n == 0) break;
  }
}

SyncOutcome SyncEngine::pass_encrypted(bool manual) {
  const fs::path artifact = encrypted_snapshot_name(snapshot_path());
  if (!exists_quietly(artifact)) {
    publish_inner(false);
    return {"published-initial", 0, false};
  }
  sync_crypto::ArtifactHeader probe;
  try {
    probe = sync_crypto::read_artifact_header(artifact);
  } catch (const sync_crypto::SyncCryptoError& e) {
    // A header nothing can read would fail every pass of every device until someone forced a publish.
    // Every device keeps its whole database, so replacing it loses nothing: the others merge this
    // snapshot and republish what it lacks. A file that cannot be read, or one from a newer format,
    // is left alone.
    using Kind = sync_crypto::SyncCryptoError::Kind;
    if (e.kind() == Kind::UnsupportedFormat) {
      // A newer program's file is left alone; one whose format field alone is damaged opens
      // once the field is read as this format's, and is set aside like any damaged file.
      if (!opens_with_format_field_mended(artifact)) {
        throw Error(
            fmt::format("The snapshot in the sync folder was written by a newer version of LumaDrift ({}). "
                        "Update LumaDrift on this device to go on syncing.",
                        e.what()));
      }
      return set_aside_damaged(artifact, "its format field is damaged", std::nullopt);
    }
    if (e.kind() != Kind::Corrupt && e.kind() != Kind::Truncated) throw;
    LD_LOG_WARN("⚠️ [sync] cloud artifact header unreadable; skipping it and publishing in its place error={}",
                e.what());
    return set_aside_damaged(artifact, e.what(), std::nullopt);
  }
  crypto_->adopt_slot_from(probe);
  if (plan_sync_hashed(*conn_, probe.sync_version) == SyncPlan::UpToDate) {
    if (auto healed = republish_if_own_snapshot_damaged()) return *healed;
    return up_to_date_tail(manual);
  }

  std::pair<sync_crypto::ArtifactHeader, fs::path> stage;
  try {
    stage = stage_encrypted(artifact);
  } catch (const std::exception&) {
    if (auto healed = republish_if_own_snapshot_damaged()) return *healed;
    // A snapshot that does not open would stop every pass of every device until its publisher
    // came back: it is set aside and this device's own takes its place.
    if (auto damage = snapshot_damage(artifact)) return set_aside_damaged(artifact, *damage, probe.sync_version);
    throw;
  }
  auto& [header, staged] = stage;
  try {
    SyncOutcome outcome;
    if (header == probe) {
      outcome = merge_against_staged(staged, probe.sync_version, manual);
    } else {
      LD_LOG_WARN(
          "⚠️ [sync] cloud artifact changed between the header probe and the full read; planning from the bytes "
          "read probed={} read={}",
          probe.describe(), header.describe());
      crypto_->adopt_slot_from(header);
      outcome = plan_sync_hashed(*conn_, header.sync_version) == SyncPlan::UpToDate
                    ? up_to_date_tail(manual)
                    : merge_against_staged(staged, header.sync_version, manual);
    }
    remove_quietly(staged);
    return outcome;
  } catch (...) {
    remove_quietly(staged);
    throw;
  }
}

SyncOutcome SyncEngine::pass_unencrypted(bool manual) {
  const fs::path snapshot = snapshot_path();
  const fs::path compressed = compressed_snapshot_name(snapshot);
  fs::path remote;
  std::optional<fs::path> staged;
  if (exists_quietly(compressed)) {
    staged = staged_name("lumadrift-snapshot-");
    std::error_code ec;
    fs::create_directories(staging_dir_, ec);
    try {
      zstd_decompress_file(compressed, *staged, max_snapshot_bytes_);
    } catch (...) {
      // A half-written copy is useless, and a hostile frame could leave a large one every pass.
      remove_quietly(*staged);
      if (auto healed = republish_if_own_snapshot_damaged()) return *healed;
      if (auto damage = snapshot_damage(compressed)) return set_aside_damaged(compressed, *damage, std::nullopt);
      throw;
    }
    clear_wal_mode(*staged);
    remote = *staged;
  } else if (exists_quietly(snapshot)) {
    remote = snapshot;
  } else {
    publish_inner(false);
    return {"published-initial", 0, false};
  }
  try {
    SyncPlan plan;
    {
      auto remote_conn = open_snapshot_readonly(remote);
      plan = plan_sync(*conn_, *remote_conn);
    }
    SyncOutcome outcome =
        plan == SyncPlan::UpToDate ? up_to_date_tail(manual) : merge_against_staged(remote, std::nullopt, manual);
    if (staged) remove_quietly(*staged);
    return outcome;
  } catch (...) {
    if (staged) remove_quietly(*staged);
    throw;
  }
}

// ---- reconciliation of a staged snapshot ----

SyncOutcome SyncEngine::merge_against_staged(const fs::path& staged,
                                             const std::optional<std::string>& hashed_header_version, bool manual) {
  if (hashed_header_version) {
    std::string staged_version, staged_device;
    try {
      auto c = open_snapshot_readonly(staged);
      staged_version = meta_quietly(*c, "sync_version").value_or("");
      staged_device = meta_quietly(*c, "device_id").value_or("");
    } catch (const std::exception&) {
      // Unreadable: both stay empty and the check below warns.
    }
    const bool consistent =
        *hashed_header_version == hash_version_id(staged_version) ||
        *hashed_header_version == fmt::format("{}:{}", counter_of(staged_version), blake3_hex(staged_device));
    if (!consistent) {
      LD_LOG_WARN(
          "⚠️ [sync] staged snapshot meta disagrees with the artifact header; merging losslessly (never silently) "
          "staged={} header={}",
          staged_version, *hashed_header_version);
    }
  }
  const MergeReport report = merge_remote(*conn_, staged, tables_);
  const uint64_t merged = rows_merged(report);
  std::vector<HeldBackRow> held = held_back_rows(report);
  save_held_back(*conn_, held);

  std::string remote_version(kNoVersion);
  try {
    auto c = open_snapshot_readonly(staged);
    remote_version = meta_quietly(*c, "sync_version").value_or(std::string(kNoVersion));
  } catch (const std::exception&) {
    // Keeps "0:none".
  }
  set_meta(*conn_, "sync_last_merged_remote", hashed_header_version ? *hashed_header_version : remote_version);
  // The device whose snapshot was set aside has synced again: the note has done its work.
  if (const auto named = meta_quietly(*conn_, "sync_set_aside_publisher");
      named && remote_version.ends_with(":" + *named)) {
    conn_->execute("DELETE FROM meta WHERE key IN ('sync_set_aside_snapshot', 'sync_set_aside_publisher')");
  }

  std::string action = "merged";
  if (merged == 0) {
    if (local_rows_absent_from_remote(*conn_, staged, tables_) == 0) {
      set_meta(*conn_, "sync_version", remote_version);
      set_meta(*conn_, "sync_shipped_row_watermark", row_watermark(*conn_, tables_));
      published_data_version_ = data_version();
      const bool flushed = maybe_flush(manual);
      return {flushed ? "flushed" : "converged", 0, flushed, std::move(held)};
    }
    action = "republished-ahead";
  }
  const std::string local = current_version();
  const uint64_t counter = std::max(counter_of(local), counter_of(remote_version)) + 1;
  const std::string device = meta_quietly(*conn_, "device_id").value_or("unknown");
  set_meta(*conn_, "sync_version", fmt::format("{}:{}", counter, device));
  published_data_version_ = data_version();
  publish_inner(false);
  return {action, merged, true, std::move(held)};
}

uint64_t local_rows_absent_from_remote(sqlite::Connection& conn, const fs::path& staged,
                                       std::span<const SyncTable> tables) {
  {
    auto st = conn.prepare("ATTACH DATABASE ?1 AS remote_db");
    st.bind(1, readonly_uri(staged));
    st.execute();
  }
  auto detach = [&]() noexcept {
    try {
      conn.exec("DETACH DATABASE remote_db");
    } catch (const std::exception&) {
      // The next attach reports a name still taken.
    }
  };
  uint64_t total = 0;
  try {
    for (const SyncTable& t : tables) {
      std::vector<std::string> remote_columns;
      {
        auto st =
            conn.prepare(fmt::format("SELECT name FROM pragma_table_info('{}') WHERE schema = 'remote_db'", t.name));
        while (st.step()) remote_columns.push_back(st.get<std::string>(0));
      }
      if (remote_columns.empty()) continue;
      const auto local_columns = table_columns(conn, t.name);
      auto in_both = [&](std::string_view c) {
        return std::find(remote_columns.begin(), remote_columns.end(), c) != remote_columns.end() &&
               std::find(local_columns.begin(), local_columns.end(), c) != local_columns.end();
      };
      const std::string fresh =
          t.mutable_rows && in_both("updated_at")
              ? " AND COALESCE(julianday(r.updated_at), 0.0) >= COALESCE(julianday(m.updated_at), 0.0)"
              : "";
      std::string natural;
      if (t.natural_key) {
        const auto cols = natural_key_columns(*t.natural_key);
        if (std::all_of(cols.begin(), cols.end(), in_both)) {
          std::string match;
          for (size_t i = 0; i < cols.size(); ++i) {
            if (i > 0) match += " AND ";
            match += fmt::format("r.{} = m.{}", cols[i], cols[i]);
          }
          natural = fmt::format(" OR EXISTS (SELECT 1 FROM remote_db.{} r WHERE {})", t.name, match);
        }
      }
      const std::string filter = t.exchange_filter ? fmt::format("({}) AND ", t.exchange_filter("m", "main")) : "";
      auto st = conn.prepare(fmt::format(
          "SELECT COUNT(*) FROM main.{} m WHERE {}NOT ( EXISTS (SELECT 1 FROM remote_db.{} r WHERE r.{} = m.{}{}){})",
          t.name, filter, t.name, t.primary_key, t.primary_key, fresh, natural));
      const int64_t n = st.step() ? st.get<int64_t>(0) : 0;
      if (n > 0) {
        LD_LOG_INFO("🔄 [sync] local rows missing from the remote snapshot table={} rows={}", t.name, n);
        total += static_cast<uint64_t>(n);
      }
    }
  } catch (...) {
    detach();
    throw;
  }
  detach();
  return total;
}

}  // namespace lumadrift::agent::sync
