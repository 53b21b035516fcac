#pragma once
// Attachment and user skill files travel beside the snapshot as encrypted, content-addressed blobs
// in the cloud folder's "blobs": one file per BLAKE3 digest of the plain bytes. A present blob is
// never written again; each write goes to "<digest>.tmp-<uuid v7>" and is renamed into place, so a
// blob path only ever holds a whole blob. The step never fails its caller: it logs and returns.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "agent-core/src/sync_crypto/aead.h"
#include "app/src/state/app_state.h"

namespace lumadrift::app {

namespace blob_sync {

inline constexpr uint64_t kMaxBlobSourceBytes = 268'435'456;
inline constexpr int64_t kStaleTempSeconds = 3'600;

struct BlobSource {
  std::string label;                  // for log lines
  std::filesystem::path source_path;  // the local file
  std::string content_hash;           // what its bytes must hash to; also the blob's name
};

// Writes one sealed blob at `target` (through a temporary renamed into place); the error, if any.
using BlobWriter =
    std::function<std::error_code(const std::filesystem::path& target, const agent::sync_crypto::Bytes& sealed)>;
std::error_code write_blob_file(const std::filesystem::path& target, const agent::sync_crypto::Bytes& sealed);

// Writes the blobs the folder lacks; the count written. Throws Error "provision {blob folder}" only
// when the blob folder cannot be created. Stops early (not an error) on EDEADLK or after five failed
// writes in a row. `write` is the file layer (tests inject faults through it).
size_t upload_blobs(const std::filesystem::path& cloud_dir, const std::vector<BlobSource>& sources,
                    const agent::sync_crypto::Key& content_key, const BlobWriter& write = write_blob_file);

// Removes temporaries (names containing ".tmp-") older than an hour; the count removed. Never fails.
size_t sweep_stale_blob_temps(const std::filesystem::path& cloud_dir);

// The attachment collector: one source per live file row with a hash. The count uploaded.
size_t ensure_referenced_blobs_uploaded(const Database& db, const std::filesystem::path& attachments_dir,
                                        const std::filesystem::path& cloud_dir,
                                        const agent::sync_crypto::Key& content_key);
// The skill collector: the manifest files of live user skills below `user_skill_root`.
size_t ensure_skill_blobs_uploaded(const Database& db, const std::filesystem::path& user_skill_root,
                                   const std::filesystem::path& cloud_dir, const agent::sync_crypto::Key& content_key);

// 64 lower-case hexadecimal digits: the only text that may name a blob.
bool is_blob_id(std::string_view text);

}  // namespace blob_sync
}  // namespace lumadrift::app
