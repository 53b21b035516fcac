/*
 * Stores the sync content key between runs and decides at start whether it can be used. Group
 * creation and passphrase unlocking both end in persist_chain, which seals the key and replaces
 * the chain file; resolve_content_key reads that record back unless the needs_unlock latch is set.
 * The latch, the failure counters and the last pass error sit in the settings file, changed here
 * through update_settings. The cloud artifact's header supplies the slot for unlocking, for
 * adoption and for judging decrypt failures. Unlocking clears the latch only after the key is
 * persisted, while enter_needs_unlock deletes the key before setting it.
 */
#include "app/src/sync/sync_crypto_state/key_state.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "agent-core/src/sync_crypto/aead.h"
#include "agent-core/src/sync_crypto/error.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/file_replace.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app::sync_crypto_state {
namespace {

namespace sc = agent::sync_crypto;
namespace fs = std::filesystem;

fs::path chain_path(const fs::path& data_dir) { return data_dir / kChainFile; }

// Callers use this inside catch blocks and before saving settings, so a failed delete must not
// throw. A missing file is no error to fs::remove.
void remove_chain(const fs::path& data_dir) {
  std::error_code ignored;
  fs::remove(chain_path(data_dir), ignored);
}

int64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 counts as 0, so a recorded window start is never negative.
  return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out;
  // The window start comes from a settings file that accepts any int64. With b negative the result
  // can only overflow upwards, otherwise only downwards: 1000 minus the smallest int64 becomes the
  // largest, which reads as a window long over.
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

// The chain file is a few hundred bytes; a larger file is not a record of ours.
std::optional<sc::Bytes> read_chain_file(const fs::path& path) {
  constexpr size_t kMaxChainBytes = size_t{128} * 1024;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so a file of exactly 131072 bytes passes and a
  // longer one shows itself without being read to its end.
  sc::Bytes bytes(kMaxChainBytes + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read sets eof and fail but not bad, so only a real I/O error is refused here; gcount
  // tells how much arrived.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxChainBytes) return std::nullopt;
  return bytes;
}

bool artifact_present(const fs::path& cloud_dir) {
  std::error_code ec;
  // The error_code overload does not throw: a folder that cannot be examined counts as having no
  // artifact.
  return fs::is_regular_file(cloud_dir / kArtifactFile, ec);
}

// The first `max` Unicode scalar values of `text` (broken UTF-8 shown with replacement characters).
std::string first_chars(std::string_view text, size_t max) {
  // Cleaning comes first so that the cut counts characters, not bytes, and never splits a
  // sequence.
  const std::string clean = utf8_or_replacement(text);
  return std::string(utf8_prefix(clean, max));
}

// A failed save is only logged, so the caller's rethrow still delivers the passphrase error.
void record_unlock_failure(const fs::path& data_dir) {
  int64_t now = now_seconds();
  try {
    update_settings(data_dir, [&](SyncSettings& s) {
      int64_t elapsed = saturating_sub(now, s.unlock_window_start);
      // The window runs from its first failure and does not slide. With a start of 1000, a failure
      // at 1500 raises the count, while one at 1600 has elapsed 600 and opens a new window with a
      // count of 1.
      if (elapsed < kUnlockWindowSeconds && s.unlock_attempts != 0) {
        // Stopping at the maximum keeps the count from wrapping to 0, which would lift the lock.
        if (s.unlock_attempts < std::numeric_limits<uint32_t>::max()) ++s.unlock_attempts;
      } else {
        s.unlock_window_start = now;
        s.unlock_attempts = 1;
      }
      return true;
    });
  } catch (const Error& e) {
    LD_LOG_WARN("🔐 [sync] Failed to record the unlock attempt: {}", e.message());
  }
}

}  // namespace

void persist_chain(const fs::path& data_dir, const SyncCrypto& state) {
  std::string item = state.synchronizable_item_value();
  std::string sealed;
  try {
    sealed = crypto::encrypt(item);
  } catch (const Error&) {
    // No master key: the content key stays in this process's memory only, and the next start asks
    // for the passphrase. Never leave an older record behind that no longer matches.
    sc::wipe({reinterpret_cast<uint8_t*>(item.data()), item.size()});
    remove_chain(data_dir);
    return;
  }
  // The plain item is overwritten before the file work below, which may throw.
  sc::wipe({reinterpret_cast<uint8_t*>(item.data()), item.size()});
  sc::Bytes record = state.encode_state(sealed);
  auto path = chain_path(data_dir);
  with_context(fmt::format("write {}", path.string()), [&] { replace_file(path, record); });
}

SyncCrypto bootstrap_group(const fs::path& data_dir, std::string_view passphrase) {
  // Trimmed the same way as in unlock_with_passphrase, so stray spaces typed on one device do not
  // lock out another.
  SyncCrypto state = SyncCrypto::bootstrap(sc::trim_passphrase(passphrase));
  // A failed write throws before the state is returned, so the caller gets no group whose record
  // could not be written.
  persist_chain(data_dir, state);
  LD_LOG_INFO("🔐 [sync] Sync group bootstrapped (content key v1)");
  return state;
}

ContentKeyResolution resolve_content_key(const fs::path& data_dir, const fs::path& cloud_dir,
                                         const SyncSettings& settings) {
  bool present = artifact_present(cloud_dir);
  // Both answers mean that no usable key is here. An artifact in the cloud folder shows there is a
  // group to unlock; without one there is nothing to ask a passphrase for.
  auto locked = [&]() -> ContentKeyResolution {
    if (present) return NeedsPassphrase{};
    return NoGroup{};
  };
  // Tested before the file is read, so a chain file that could not be deleted is still not used.
  if (settings.needs_unlock) return locked();
  auto record = read_chain_file(chain_path(data_dir));
  if (!record) return locked();
  std::optional<SyncCrypto> state;
  try {
    // The callback unseals the key with the master key. If that throws, for example because the
    // master key has changed, the record is treated like a missing one.
    state = SyncCrypto::decode_state(*record, [](std::string_view sealed) { return crypto::decrypt(sealed); });
  } catch (const Error&) {
    return locked();
  }
  if (!state) return locked();
  // Done before the rewrite below, so a replaced version 2 record is written from the adopted
  // state. A newer record is not rewritten here; its adoption is repeated at each start.
  adopt_remote_slot(*state, cloud_dir);
  if (SyncCrypto::record_version(*record) == 2) {
    // The old record holds the key in the clear: replace it now, or remove it.
    try {
      persist_chain(data_dir, *state);
    } catch (const Error&) {
      remove_chain(data_dir);
    }
  }
  // For a version 2 record this buffer contains the key itself.
  sc::wipe(*record);
  return Ready{std::move(*state)};
}

void adopt_remote_slot(SyncCrypto& state, const fs::path& cloud_dir) {
  try {
    // The header is read completely before the state is touched, so a failed read changes nothing.
    state.adopt_slot_from(sc::read_artifact_header(cloud_dir / kArtifactFile));
  } catch (const Error&) {
  }
}

std::optional<int64_t> unlock_retry_after(const fs::path& data_dir) {
  SyncSettings s = load_settings(data_dir);
  if (s.unlock_attempts < kUnlockMaxAttempts) return std::nullopt;
  int64_t elapsed = saturating_sub(now_seconds(), s.unlock_window_start);
  // With five failures, a start of 1000 and a clock at 1450, elapsed is 450 and the wait 150
  // seconds. A start in the future makes elapsed negative and the wait longer than 600.
  if (elapsed < kUnlockWindowSeconds) return kUnlockWindowSeconds - elapsed;
  return std::nullopt;
}

SyncCrypto unlock_with_passphrase(const fs::path& data_dir, const fs::path& cloud_dir, std::string_view passphrase) {
  // Checked before any other work, so a refused attempt costs no key derivation and is not
  // counted.
  if (auto wait = unlock_retry_after(data_dir)) {
    throw Error::format("Too many wrong passphrase attempts — try again in {} seconds", *wait);
  }
  sc::ArtifactHeader header;
  try {
    header = sc::read_artifact_header(cloud_dir / kArtifactFile);
  } catch (Error& e) {
    // The context is added to the caught object itself and a bare throw passes that object on, so
    // a SyncCryptoError keeps its type. Throwing e would slice it to Error.
    e.context("read the cloud artifact header");
    throw;
  }
  std::optional<SyncCrypto> state;
  try {
    state = SyncCrypto::from_passphrase(header, sc::trim_passphrase(passphrase), true);
  } catch (const sc::SyncCryptoError&) {
    record_unlock_failure(data_dir);
    throw;
  }
  // The key is stored before the latch is cleared. If the write throws, the latch stays as it was
  // and the caller sees the error.
  persist_chain(data_dir, *state);
  update_settings(data_dir, [](SyncSettings& s) {
    s.needs_unlock = false;
    return true;
  });
  try {
    // Kept apart from the latch update because that one must report a failed save, while this one
    // may lose it.
    update_settings(data_dir, [](SyncSettings& s) {
      if (s.unlock_attempts == 0 && s.unlock_window_start == 0) return false;
      s.unlock_attempts = 0;
      s.unlock_window_start = 0;
      return true;
    });
  } catch (const Error&) {
    // The counters only delay the next attempt; the unlock itself has succeeded.
  }
  LD_LOG_INFO("🔐 [sync] Sync content key unlocked via passphrase");
  // The result of *state is not a local variable's name, so without std::move it would be copied.
  return std::move(*state);
}

void enter_needs_unlock(const fs::path& data_dir) {
  // The stored key goes first, so even a failed save of the latch leaves no key on disk.
  remove_chain(data_dir);
  try {
    update_settings(data_dir, [](SyncSettings& s) {
      s.needs_unlock = true;
      return true;
    });
  } catch (const Error& e) {
    LD_LOG_WARN("🔐 [sync] Failed to persist the needs-unlock latch: {}", e.chain());
  }
}

void record_pass_error(const fs::path& data_dir, std::string_view message) {
  std::string text = first_chars(message, kMaxPassErrorChars);
  try {
    update_settings(data_dir, [&](SyncSettings& s) {
      s.last_pass_error = text;
      return true;
    });
  } catch (const Error& e) {
    LD_LOG_WARN("🔐 [sync] Failed to record sync pass error: {}", e.message());
  }
}

void clear_pass_error(const fs::path& data_dir) {
  try {
    update_settings(data_dir, [](SyncSettings& s) {
      // Returning false skips the save, so successful passes do not rewrite the settings file each
      // time.
      if (!s.last_pass_error) return false;
      s.last_pass_error.reset();
      return true;
    });
  } catch (const Error& e) {
    LD_LOG_WARN("🔐 [sync] Failed to clear sync pass error: {}", e.message());
  }
}

std::string disable_sync(const fs::path& data_dir, const std::optional<fs::path>& cloud_dir, bool delete_cloud_data) {
  auto switch_off = [&] {
    update_settings(data_dir, [](SyncSettings& s) {
      s.enabled = false;
      return true;
    });
  };
  if (!delete_cloud_data) {
    // The chain file stays on this path, so the stored key can still be resolved if sync is
    // enabled again.
    switch_off();
    return "Stopped publishing. Your other devices keep syncing.";
  }
  if (!cloud_dir) {
    switch_off();
    return "Stopped publishing (no cloud container was present).";
  }
  int removed = 0;
  std::error_code ec;
  // For a missing file remove returns false with no error set, so the count stays 0 and nothing is
  // logged.
  if (fs::remove(*cloud_dir / kArtifactFile, ec)) {
    removed = 1;
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    LD_LOG_WARN("🔐 [sync] Failed to remove the cloud snapshot: {}", ec.message());
  }
  auto blobs = *cloud_dir / kBlobsDir;
  // symlink_status: a link named "blobs" is not a directory of ours, and remove_all must not follow it.
  if (fs::is_directory(fs::symlink_status(blobs, ec))) {
    fs::remove_all(blobs, ec);
    if (ec) LD_LOG_WARN("🔐 [sync] Failed to remove the cloud blob store: {}", ec.message());
  }
  remove_chain(data_dir);
  // Cloud failures above are only logged, so the local reset happens even if a cloud file could
  // not be removed. Assigning a fresh value also clears the latch and the unlock counters.
  update_settings(data_dir, [](SyncSettings& s) {
    s = SyncSettings{};
    return true;
  });
  return fmt::format("Stopped publishing and deleted the cloud snapshot and blob store ({} snapshot file(s)).",
                     removed);
}

DecryptFailure classify_decrypt_failure(const Error& error, const SyncCrypto& state, const fs::path& cloud_dir) {
  // Errors that are not encryption errors at all end here too. Doubt is settled in favour of the
  // key, because KeyRejected leads to enter_needs_unlock, which deletes the chain file.
  if (sc::sync_crypto_kind(error) != sc::SyncCryptoError::Kind::Auth) return DecryptFailure::DamagedData;
  try {
    auto header = sc::read_artifact_header(cloud_dir / kArtifactFile);
    // A state without a slot cannot be compared; without evidence the key is kept.
    if (!state.slot() || header.slots.empty()) return DecryptFailure::DamagedData;
    return state.holds_slot_of(header) ? DecryptFailure::DamagedData : DecryptFailure::KeyRejected;
  } catch (const Error&) {
    return DecryptFailure::DamagedData;
  }
}

}  // namespace lumadrift::app::sync_crypto_state
