#pragma once
// Encrypted blobs: the files that synced rows refer to, named by the BLAKE3 hex digest of their
// plaintext (the blob id) and stored under the group's content key.
//
// Layout (little-endian): "LDBLOBEC", format u16 = 1, kind u8, key_version u32 = 1, then
//   kind 1 (plaintexts up to 4 MiB): nonce[12] ‖ AES-256-GCM(plaintext, aad = blob id) ‖ tag, under
//     k = Expand(content key, single-key label), nonce = Expand(k, nonce label ‖ blob id, 12);
//   kind 2 (larger): the chunk stream under Expand(content key, stream-key label), salt = kind = id.
// Encryption is deterministic; the id is bound into the keys and the associated data, and the
// decrypted plaintext must hash to it. Readers accept either kind for any length.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "agent-core/src/sync_crypto/aead.h"

namespace lumadrift::agent::sync_crypto {

inline constexpr size_t kBlobSingleShotMax = 4194304;

// HashMismatch when `blob_id` is not the digest of `plaintext` (upper case included); Auth.
Bytes encrypt_blob(const Key& content_key, std::string_view blob_id, std::span<const uint8_t> plaintext);
// Truncated, Corrupt (magic, legacy key version, unknown kind), UnsupportedFormat, Auth, HashMismatch.
Bytes decrypt_blob(const Key& content_key, std::string_view blob_id, std::span<const uint8_t> blob);

// Blobs are read whole into memory, so a blob file is refused above the size this program writes for
// a plaintext of kMaxBlobPlaintext (the decrypted content is never longer than the file).
inline constexpr uint64_t kMaxBlobPlaintext = 1ull << 30;
uint64_t max_blob_file_bytes();
// The bytes of an encrypted blob file. Io when it cannot be opened or read; Corrupt("blob file
// exceeds {} bytes") above max_blob_file_bytes(), checked before anything is read and again while
// reading (a file that grows meanwhile).
Bytes read_blob_file(const std::filesystem::path& path);

Key derive_blob_single_key(const Key& content_key);
Key derive_blob_stream_key(const Key& content_key);

}  // namespace lumadrift::agent::sync_crypto
