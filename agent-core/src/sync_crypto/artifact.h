#pragma once
// The snapshot artifact ("snapshot.db.enc"): a self-describing header, then the compressed snapshot
// as a chunk stream. Also the chunk stream itself, which large blobs reuse.
//
// Header (little-endian): "LDSNPENC", format u16 = 1, n u16 (1..512), sync_version (n bytes UTF-8),
// schema_version u64, key_version u32 (= 1), stream_salt[16], group_flag u8, slot count u16, then
// per slot: salt[16], m u32, t u32, p u32, L u16 (1..4096), wrapped[L]. The payload runs to the end.
//
// Chunk stream: the plaintext cut into 64 KiB chunks (an empty plaintext is one empty chunk), each
// stored as u32 sealed length + AES-256-GCM ciphertext and tag, under
//   stream key = Expand(key, stream-key label ‖ salt),  nonce(i) = 8 zero bytes ‖ i as u32 big-endian,
//   aad(i) = chunk label ‖ u16 len(kind) ‖ kind ‖ u32 version ‖ u32 i ‖ (1 if last else 0).
// Order, completeness and the end of the stream are bound into every chunk. Whole buffers only.
//
// Argon2 costs read from an artifact are bounded (kMaxArgonMemoryKib, kMaxArgonTime,
// kMaxArgonLanes): a damaged or foreign header cannot make a device spend unbounded memory or time.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/src/sync_crypto/aead.h"

namespace lumadrift::agent::sync_crypto {

inline constexpr size_t kChunkSize = 65536;
inline constexpr size_t kMaxSealedChunk = kChunkSize + kTagSize;
inline constexpr size_t kMaxHeaderRead = 262144;

// Upper bounds for the Argon2 costs of a slot read from outside (this program writes 65536/3/1).
inline constexpr uint32_t kMaxArgonMemoryKib = 1024 * 1024;  // 1 GiB
inline constexpr uint32_t kMaxArgonTime = 10;
inline constexpr uint32_t kMaxArgonLanes = 16;

// The content key wrapped under a key derived from the passphrase with Argon2id.
struct ArgonSlot {
  Bytes wrapped;  // nonce ‖ ciphertext ‖ tag: 60 bytes as written here; 1..4096 accepted when read
  std::array<uint8_t, 16> salt{};
  uint32_t m = 0;  // memory, KiB
  uint32_t t = 0;  // passes
  uint32_t p = 0;  // lanes
  bool operator==(const ArgonSlot&) const = default;
};

// The artifact's first bytes and the format this program writes (a little-endian u16 right after them).
inline constexpr std::string_view kArtifactMagic = "LDSNPENC";
inline constexpr uint16_t kArtifactFormatVersion = 1;

struct ArtifactHeader {
  std::string sync_version;
  std::vector<ArgonSlot> slots;  // exactly one in every valid artifact
  uint64_t schema_version = 0;
  std::array<uint8_t, 16> stream_salt{};
  uint32_t key_version = 1;
  bool group_flag = false;

  bool operator==(const ArtifactHeader&) const = default;

  // Magic through the last slot record. No checks: callers keep the lengths within bounds.
  Bytes to_bytes() const;
  // The header and the offset where the payload starts. Throws SyncCryptoError (Truncated,
  // Corrupt, UnsupportedFormat); bytes after the header are not looked at.
  static std::pair<ArtifactHeader, size_t> parse(std::span<const uint8_t> bytes);
  // For log lines: every field but the slots' salt and wrapped key, which are never logged.
  std::string describe() const;
};

// The header bytes followed by the payload.
Bytes build_artifact(const ArtifactHeader& header, std::span<const uint8_t> payload);
// Reads just the header of the artifact at `path`, 4 KiB at a time, never buffering more than
// 256 KiB. Io when the file cannot be opened or read; Corrupt("unexpected end of data") when it
// ends inside the header; Corrupt("artifact header exceeds 256 KiB").
ArtifactHeader read_artifact_header(const std::filesystem::path& path);
// The same from an open file at its start; also hands back the payload bytes read past the header
// (less than one read step).
std::pair<ArtifactHeader, Bytes> read_artifact_header_from(int fd);

// Per-stream key: Expand(key, stream-key label ‖ salt).
Key stream_key(const Key& key, std::span<const uint8_t> salt);
Bytes chunk_aad(std::span<const uint8_t> kind, uint32_t version, uint32_t index, bool last);
Bytes seal_chunks(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version,
                  std::span<const uint8_t> plaintext);
// The chunk stream of a plaintext handed over in pieces, with the same bytes as `seal_chunks` over the
// whole. Sealed chunks are appended to the caller's buffer; the last one only at `finish`. The stream
// key is wiped when the sealer goes.
class ChunkSealer {
 public:
  ChunkSealer(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version);
  ~ChunkSealer();
  ChunkSealer(ChunkSealer&&) = default;
  ChunkSealer(const ChunkSealer&) = delete;
  ChunkSealer& operator=(const ChunkSealer&) = delete;
  void add(std::span<const uint8_t> plaintext, Bytes& out);
  void finish(Bytes& out);

 private:
  void seal_chunk(std::span<const uint8_t> chunk, bool last, Bytes& out);
  Key key_;
  Bytes kind_;
  uint32_t version_;
  uint64_t next_index_ = 0;
  Bytes pending_;
};

// The chunk stream handed over in pieces, opened chunk by chunk as it arrives: a chunk is opened once
// one byte past it shows that it is not the last, so no more than one sealed chunk is ever held,
// whatever the size of the pieces or of the stream. Opened plaintext is appended to the caller's
// buffer. Errors as `open_chunks`, each as soon as the bytes show it. The stream key is wiped when the
// opener goes.
class ChunkOpener {
 public:
  ChunkOpener(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version);
  ~ChunkOpener();
  ChunkOpener(ChunkOpener&&) = default;
  ChunkOpener(const ChunkOpener&) = delete;
  ChunkOpener& operator=(const ChunkOpener&) = delete;
  void add(std::span<const uint8_t> stream, Bytes& out);
  // The stream has ended: what is held must be exactly one whole last chunk.
  void finish(Bytes& out);
  // The most stream bytes held at once so far.
  size_t held_high_water() const { return high_water_; }

 private:
  void open_chunk(std::span<const uint8_t> sealed, bool last, Bytes& out);
  Key key_;
  Bytes kind_;
  uint32_t version_;
  uint64_t next_index_ = 0;
  Bytes pending_;
  size_t high_water_ = 0;
};

// Corrupt("empty chunk stream"), Corrupt("chunk length out of bounds"), Truncated, or Auth (altered,
// reordered, cut or extended streams, or another key, salt, kind or version).
Bytes open_chunks(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version,
                  std::span<const uint8_t> stream);

// The snapshot payload: the chunk stream under Expand(content key, snapshot key label), the header's
// stream salt, the snapshot kind label and version 1.
Bytes encrypt_snapshot_payload(const Key& content_key, const std::array<uint8_t, 16>& stream_salt,
                               std::span<const uint8_t> plaintext);
Bytes decrypt_snapshot_payload(const Key& content_key, const std::array<uint8_t, 16>& stream_salt,
                               std::span<const uint8_t> payload);
// `encrypt_snapshot_payload` for a payload handed over in pieces.
ChunkSealer snapshot_payload_sealer(const Key& content_key, const std::array<uint8_t, 16>& stream_salt);
// `decrypt_snapshot_payload` for a payload read in pieces.
ChunkOpener snapshot_payload_opener(const Key& content_key, const std::array<uint8_t, 16>& stream_salt);

// The first four bytes as "[4c, 44, 53, 4e]", for the wrong-magic messages.
std::string magic_prefix_hex(std::span<const uint8_t> bytes);

// Views of text as bytes (labels, blob ids).
inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace lumadrift::agent::sync_crypto
