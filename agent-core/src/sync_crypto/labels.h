#pragma once
// The fixed ASCII labels that separate the keys and associated data of the sync formats. Each is
// used byte for byte in its one role; data written under other values cannot be read.

#include <string_view>

namespace lumadrift::agent::sync_crypto::labels {

inline constexpr std::string_view kSnapshotKey = "lumadrift/sync/snapshot-key/v1";
inline constexpr std::string_view kStreamKey = "lumadrift/sync/stream-key/v1";
inline constexpr std::string_view kChunk = "lumadrift/sync/chunk/v1";
inline constexpr std::string_view kSnapshotKind = "snapshot/v1";
inline constexpr std::string_view kBlobSingleKey = "lumadrift/sync/blob-single-key/v1";
inline constexpr std::string_view kBlobStreamKey = "lumadrift/sync/blob-stream-key/v1";
inline constexpr std::string_view kBlobNonce = "lumadrift/sync/blob-nonce/v1";
inline constexpr std::string_view kSlot = "lumadrift/sync/key-slot/v1";

}  // namespace lumadrift::agent::sync_crypto::labels
