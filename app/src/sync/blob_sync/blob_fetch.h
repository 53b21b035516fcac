#pragma once
// Brings the attachment files of one conversation onto this device from the cloud folder's blobs:
// for every content hash of its live attachments without a local file, reads, decrypts and checks
// the blob, writes it as "files/<hash>.<ext>" and points the file rows at it. At most 20 blobs and
// 50 MiB of blob files per call; one status per hash.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent-core/src/sync_crypto/aead.h"
#include "app/src/db/database.h"
#include "app/src/models/attachment.h"

namespace lumadrift::app::blob_sync {

inline constexpr size_t kFetchMaxBlobs = 20;
inline constexpr uint64_t kFetchMaxBytes = 52'428'800;
inline constexpr uint64_t kFetchBlobCap = 268'435'456;

using BlobFetchStatus = models::BlobFetchStatus;

struct BlobFetchResult {
  std::vector<BlobFetchStatus> statuses;
  // A blob was refused as not readable under this key at all (SyncCryptoError::Corrupt).
  bool undecodable = false;
};

// Throws the query's error, Error "provision {folder}" or "materialize blob {hash}" (with the OS
// error as cause), or an update's error.
BlobFetchResult fetch_conversation_blobs(const Database& db, const std::string& conversation_id,
                                         const std::filesystem::path& cloud_dir,
                                         const std::filesystem::path& attachments_dir,
                                         const agent::sync_crypto::Key& content_key);

// A stored path as a local path: an absolute one unchanged, else below the attachments folder.
std::filesystem::path resolve_local_path(const std::filesystem::path& attachments_dir, const std::string& stored);

}  // namespace lumadrift::app::blob_sync
