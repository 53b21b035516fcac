/*
 * Writes and parses the artifact header, and seals and opens the chunk stream that follows it. The
 * file reader calls the parser again on a growing buffer, relying on Truncated to mean that more
 * bytes may help. Sealing and opening derive a key per stream, then tie each chunk to its index
 * and to whether it is the last. The piecewise classes and the whole-buffer functions must agree
 * on bytes and errors, and the snapshot functions fix the label and version for both.
 */
#include "agent-core/src/sync_crypto/artifact.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/labels.h"
#include "agent-core/src/sync_crypto/reader.h"
#include "platform/base/debug_quote.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::sync_crypto {
namespace {

constexpr std::string_view kMagic = kArtifactMagic;
constexpr uint16_t kFormatVersion = kArtifactFormatVersion;
constexpr size_t kMaxVersionText = 512;
// The parser reads up to 64 slots although it accepts just one, so an artifact with several gets
// its own message.
constexpr uint16_t kMaxSlots = 64;
constexpr size_t kMaxWrapped = 4096;
constexpr size_t kReadStep = 4096;

void put_u16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put(Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Big-endian in the last four bytes, unlike the little-endian header fields: index 258 gives 00 00
// 01 02 there. Indexes must not repeat under one stream key, since GCM breaks down when a nonce is
// reused.
Nonce chunk_nonce(uint32_t index) {
  Nonce n{};
  n[8] = static_cast<uint8_t>(index >> 24);
  n[9] = static_cast<uint8_t>(index >> 16);
  n[10] = static_cast<uint8_t>(index >> 8);
  n[11] = static_cast<uint8_t>(index);
  return n;
}

Key snapshot_key(const Key& content_key) { return hkdf_expand_key(content_key, as_bytes(labels::kSnapshotKey)); }

// Wipes a derived key when the call that needed it ends, however it ends.
struct KeyGuard {
  // A reference, so the guarded key must be declared before the guard and outlive it.
  Key& key;
  ~KeyGuard() { wipe(key); }
};

}  // namespace

std::string magic_prefix_hex(std::span<const uint8_t> bytes) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) parts.push_back(fmt::format("{:02x}", bytes[i]));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

Bytes ArtifactHeader::to_bytes() const {
  Bytes out;
  // 43 is the fixed part (8 + 2 + 2 + 8 + 4 + 16 + 1 + 2) and 30 a slot without its wrapped key
  // (16 + 4 + 4 + 4 + 2). The 60 is just the usual wrapped length; a longer one may cost a
  // reallocation.
  out.reserve(43 + sync_version.size() + slots.size() * (30 + 60));
  put(out, as_bytes(kMagic));
  put_u16(out, kFormatVersion);
  put_u16(out, static_cast<uint16_t>(sync_version.size()));
  put(out, as_bytes(sync_version));
  put_u64(out, schema_version);
  put_u32(out, key_version);
  put(out, stream_salt);
  out.push_back(group_flag ? 1 : 0);
  put_u16(out, static_cast<uint16_t>(slots.size()));
  for (const auto& slot : slots) {
    put(out, slot.salt);
    put_u32(out, slot.m);
    put_u32(out, slot.t);
    put_u32(out, slot.p);
    put_u16(out, static_cast<uint16_t>(slot.wrapped.size()));
    put(out, slot.wrapped);
  }
  return out;
}

std::pair<ArtifactHeader, size_t> ArtifactHeader::parse(std::span<const uint8_t> bytes) {
  // Too few bytes to judge the magic counts as Truncated, not Corrupt, so that the file reader
  // fetches more.
  if (bytes.size() < kMagic.size()) throw SyncCryptoError::truncated();
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    throw SyncCryptoError::corrupt(
        fmt::format("unexpected magic {} — not an encrypted snapshot artifact", magic_prefix_hex(bytes)));
  }
  Reader r(bytes);
  r.take(kMagic.size());
  uint16_t format = r.u16();
  if (format != kFormatVersion) throw SyncCryptoError::unsupported_format(format);
  uint16_t n = r.u16();
  if (n == 0 || n > kMaxVersionText) throw SyncCryptoError::corrupt("sync_version length out of bounds");
  auto text = r.take(n);
  std::string_view version(reinterpret_cast<const char*>(text.data()), text.size());
  // Replacement alters text that is not valid UTF-8, so any difference means bad bytes.
  if (utf8_or_replacement(version) != version) throw SyncCryptoError::corrupt("sync_version is not UTF-8");
  ArtifactHeader h;
  h.sync_version = std::string(version);
  h.schema_version = r.u64();
  h.key_version = r.u32();
  h.stream_salt = r.array<16>();
  h.group_flag = r.u8() != 0;
  uint16_t count = r.u16();
  if (count == 0 || count > kMaxSlots) throw SyncCryptoError::corrupt("slot count out of bounds");
  for (uint16_t i = 0; i < count; ++i) {
    ArgonSlot slot;
    slot.salt = r.array<16>();
    slot.m = r.u32();
    slot.t = r.u32();
    slot.p = r.u32();
    uint16_t len = r.u16();
    if (len == 0 || len > kMaxWrapped) throw SyncCryptoError::corrupt("slot payload length out of bounds");
    auto wrapped = r.take(len);
    slot.wrapped.assign(wrapped.begin(), wrapped.end());
    h.slots.push_back(std::move(slot));
  }
  // These refusals wait until the slots have been read, so a header cut short is still Truncated.
  // The key version comes first: with key version 2 and two slots, the message names the key
  // version.
  if (h.key_version != 1) {
    throw SyncCryptoError::corrupt(fmt::format(
        "legacy rotation-era artifact (key version {}) is no longer supported — delete the cloud data and re-enable "
        "sync",
        h.key_version));
  }
  if (count != 1) {
    throw SyncCryptoError::corrupt(fmt::format(
        "legacy multi-slot artifact ({} slots) is no longer supported — delete the cloud data and re-enable sync",
        count));
  }
  // Exactly one slot is left at this point. The limits themselves are allowed: 10 passes are
  // accepted, 11 are not.
  const ArgonSlot& slot = h.slots.front();
  if (slot.m > kMaxArgonMemoryKib || slot.t > kMaxArgonTime || slot.p > kMaxArgonLanes) {
    throw SyncCryptoError::corrupt(fmt::format(
        "key slot asks for argon2 costs beyond this program's bounds (m={}, t={}, p={})", slot.m, slot.t, slot.p));
  }
  return {std::move(h), r.position()};
}

std::string ArtifactHeader::describe() const {
  std::vector<std::string> costs;
  for (const auto& s : slots) costs.push_back(fmt::format("m={} t={} p={}", s.m, s.t, s.p));
  return fmt::format("sync_version={} schema_version={} key_version={} group_flag={} slots={} [{}]",
                     debug_quote(sync_version), schema_version, key_version, group_flag, slots.size(),
                     fmt::join(costs, "; "));
}

Bytes build_artifact(const ArtifactHeader& header, std::span<const uint8_t> payload) {
  Bytes out = header.to_bytes();
  out.reserve(out.size() + payload.size());
  put(out, payload);
  return out;
}

ArtifactHeader read_artifact_header(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SyncCryptoError::io(std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return read_artifact_header_from(fd).first;
}

std::pair<ArtifactHeader, Bytes> read_artifact_header_from(int fd) {
  Bytes buffer;
  // Splits the buffer at the payload offset. The bytes past it have already been consumed from the
  // descriptor, so they must be handed back or the caller would lose them.
  const auto parsed = [&](std::pair<ArtifactHeader, size_t> header) {
    return std::pair(std::move(header.first),
                     Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(header.second), buffer.end()));
  };
  // Parses from the beginning after each read. The first round has an empty buffer, which is
  // Truncated and so leads to the first read.
  for (;;) {
    try {
      return parsed(ArtifactHeader::parse(buffer));
    } catch (const SyncCryptoError& e) {
      if (e.kind() != SyncCryptoError::Kind::Truncated) throw;
    }
    // A header still incomplete after 256 KiB is refused (the largest one the format allows is a little
    // longer, and no artifact this program writes comes near it).
    if (buffer.size() >= kMaxHeaderRead) throw SyncCryptoError::corrupt("artifact header exceeds 256 KiB");
    size_t start = buffer.size();
    // Grows by a full step for the read, then shrinks to what arrived, so a short read leaves no
    // filler for the parser.
    buffer.resize(start + kReadStep);
    ssize_t got;
    do {
      got = ::read(fd, buffer.data() + start, kReadStep);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw SyncCryptoError::io(std::error_code(errno, std::generic_category()));
    buffer.resize(start + static_cast<size_t>(got));
    // At end of file nothing more can complete the header, so Truncated becomes Corrupt here.
    if (got == 0) {
      try {
        return parsed(ArtifactHeader::parse(buffer));
      } catch (const SyncCryptoError& e) {
        if (e.kind() == SyncCryptoError::Kind::Truncated) throw SyncCryptoError::corrupt("unexpected end of data");
        throw;
      }
    }
  }
}

// The salt gives each stream its own key, which is what lets chunk numbering and nonces start at 0
// every time.
Key stream_key(const Key& key, std::span<const uint8_t> salt) {
  Bytes info(labels::kStreamKey.begin(), labels::kStreamKey.end());
  put(info, salt);
  return hkdf_expand_key(key, info);
}

// The length before the kind marks where it ends, so no other split of kind and version yields the
// same bytes. The 9 reserved bytes are version, index and the last flag (4 + 4 + 1).
Bytes chunk_aad(std::span<const uint8_t> kind, uint32_t version, uint32_t index, bool last) {
  Bytes aad;
  aad.reserve(labels::kChunk.size() + 2 + kind.size() + 9);
  put(aad, as_bytes(labels::kChunk));
  put_u16(aad, static_cast<uint16_t>(kind.size()));
  put(aad, kind);
  put_u32(aad, version);
  put_u32(aad, index);
  aad.push_back(last ? 1 : 0);
  return aad;
}

ChunkSealer::ChunkSealer(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version)
    : key_(stream_key(key, salt)), kind_(kind.begin(), kind.end()), version_(version) {
  pending_.reserve(kChunkSize);
}

ChunkSealer::~ChunkSealer() { wipe(key_); }

void ChunkSealer::seal_chunk(std::span<const uint8_t> chunk, bool last, Bytes& out) {
  // The counter is 64 bits wide so that passing the 32-bit limit is seen here; a wrapped index
  // would reuse nonce 0.
  if (next_index_ > std::numeric_limits<uint32_t>::max()) throw SyncCryptoError::corrupt("chunk counter overflow");
  const auto index = static_cast<uint32_t>(next_index_++);
  put_u32(out, static_cast<uint32_t>(chunk.size() + kTagSize));
  seal_into(out, key_, chunk_nonce(index), chunk, chunk_aad(kind_, version_, index, last));
}

// Bytes collect in pending_ until it is known that more follow. Given exactly 65536 bytes, nothing
// is sealed; one further byte seals them as index 0, not last, and is then held itself.
void ChunkSealer::add(std::span<const uint8_t> plaintext, Bytes& out) {
  while (!plaintext.empty()) {
    // A full chunk is sealed only once more bytes follow it: the last chunk is marked as such.
    if (pending_.size() == kChunkSize) {
      seal_chunk(pending_, false, out);
      pending_.clear();
    }
    // A long input is sealed straight from the caller's memory without a copy. The comparison is
    // strict so that at least one byte stays behind for the last chunk.
    if (pending_.empty() && plaintext.size() > kChunkSize) {
      seal_chunk(plaintext.first(kChunkSize), false, out);
      plaintext = plaintext.subspan(kChunkSize);
      continue;
    }
    const size_t take = std::min(kChunkSize - pending_.size(), plaintext.size());
    pending_.insert(pending_.end(), plaintext.begin(), plaintext.begin() + static_cast<std::ptrdiff_t>(take));
    plaintext = plaintext.subspan(take);
  }
}

// Call once, after the last add. It seals what is held even when that is empty, so an empty
// plaintext still gives one 20-byte record.
void ChunkSealer::finish(Bytes& out) {
  seal_chunk(pending_, true, out);
  pending_.clear();
}

Bytes seal_chunks(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version,
                  std::span<const uint8_t> plaintext) {
  ChunkSealer sealer(key, salt, kind, version);
  Bytes out;
  out.reserve(plaintext.size() + 24 * (plaintext.size() / kChunkSize) + 32);
  sealer.add(plaintext, out);
  sealer.finish(out);
  return out;
}

ChunkOpener::ChunkOpener(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version)
    : key_(stream_key(key, salt)), kind_(kind.begin(), kind.end()), version_(version) {
  pending_.reserve(4 + kMaxSealedChunk + 1);
}

ChunkOpener::~ChunkOpener() { wipe(key_); }

void ChunkOpener::open_chunk(std::span<const uint8_t> sealed, bool last, Bytes& out) {
  if (next_index_ > std::numeric_limits<uint32_t>::max()) throw SyncCryptoError::corrupt("chunk counter overflow");
  const auto index = static_cast<uint32_t>(next_index_++);
  open_into(out, key_, chunk_nonce(index), sealed, chunk_aad(kind_, version_, index, last));
}

namespace {

// The sealed length of the chunk whose record starts `held`; Corrupt when out of bounds.
uint32_t sealed_length(std::span<const uint8_t> held) {
  const uint32_t len = Reader(held).u32();
  if (len < kTagSize || len > kMaxSealedChunk) throw SyncCryptoError::corrupt("chunk length out of bounds");
  return len;
}

}  // namespace

// pending_ starts with a length prefix, whole or partial. For a sealed length of 17 the target is
// first 4 bytes, then 22; reaching 22 opens bytes 4 to 20 as a chunk that is not the last.
void ChunkOpener::add(std::span<const uint8_t> stream, Bytes& out) {
  while (!stream.empty()) {
    // What the next step needs held: the length, then the chunk and one byte more, which shows that
    // the chunk is not the last.
    const size_t want = pending_.size() < 4 ? 4 : 4 + sealed_length(pending_) + 1;
    const size_t take = std::min(want - pending_.size(), stream.size());
    pending_.insert(pending_.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(take));
    stream = stream.subspan(take);
    high_water_ = std::max(high_water_, pending_.size());
    // Refuses a bad length as soon as its fourth byte arrives, without waiting for more input.
    if (pending_.size() == 4) (void)sealed_length(pending_);
    if (want > 4 && pending_.size() == want) {
      open_chunk(std::span(pending_).subspan(4, want - 5), false, out);
      // Copied out first, since assign overwrites the buffer; it is the first byte of the next
      // length prefix.
      const uint8_t next = pending_.back();
      pending_.assign(1, next);
    }
  }
}

void ChunkOpener::finish(Bytes& out) {
  if (next_index_ == 0 && pending_.empty()) throw SyncCryptoError::corrupt("empty chunk stream");
  if (pending_.size() < 4) throw SyncCryptoError::truncated();
  const uint32_t len = sealed_length(pending_);
  // add opens a chunk once a byte beyond it is held, so a mismatch here means too few bytes.
  if (pending_.size() != 4 + size_t{len}) throw SyncCryptoError::truncated();
  open_chunk(std::span(pending_).subspan(4), true, out);
  pending_.clear();
}

Bytes open_chunks(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version,
                  std::span<const uint8_t> stream) {
  if (stream.empty()) throw SyncCryptoError::corrupt("empty chunk stream");
  if (stream.size() < 4) throw SyncCryptoError::truncated();
  Key k = stream_key(key, salt);
  KeyGuard guard{k};
  Bytes out;
  out.reserve(stream.size());
  Reader r(stream);
  uint64_t index = 0;
  for (;;) {
    uint32_t sealed_len = r.u32();
    if (sealed_len < kTagSize || sealed_len > kMaxSealedChunk) {
      throw SyncCryptoError::corrupt("chunk length out of bounds");
    }
    auto sealed = r.take(sealed_len);
    // The position decides which flag goes into the associated data. A stream cut at a chunk
    // border thus presents a chunk sealed as not last as the last one, and its tag fails.
    bool last = r.remaining() == 0;
    auto i = static_cast<uint32_t>(index);
    open_into(out, k, chunk_nonce(i), sealed, chunk_aad(kind, version, i, last));
    if (last) return out;
    // Tested after the chunk before it has been opened, as ChunkOpener does, so an altered chunk
    // followed by stray bytes is Auth.
    if (r.remaining() < 4) throw SyncCryptoError::truncated();
    if (++index > std::numeric_limits<uint32_t>::max()) throw SyncCryptoError::corrupt("chunk counter overflow");
  }
}

Bytes encrypt_snapshot_payload(const Key& content_key, const std::array<uint8_t, 16>& stream_salt,
                               std::span<const uint8_t> plaintext) {
  // The content key is not used with the cipher here: it yields the snapshot key, which yields the
  // stream key. Use a fresh salt for each artifact, since the same content key and salt would
  // repeat every nonce.
  Key k = snapshot_key(content_key);
  KeyGuard guard{k};
  return seal_chunks(k, stream_salt, as_bytes(labels::kSnapshotKind), 1, plaintext);
}

ChunkSealer snapshot_payload_sealer(const Key& content_key, const std::array<uint8_t, 16>& stream_salt) {
  Key k = snapshot_key(content_key);
  // Wiping k at return does not affect the sealer, which keeps its own derived stream key.
  KeyGuard guard{k};
  return ChunkSealer(k, stream_salt, as_bytes(labels::kSnapshotKind), 1);
}

ChunkOpener snapshot_payload_opener(const Key& content_key, const std::array<uint8_t, 16>& stream_salt) {
  Key k = snapshot_key(content_key);
  KeyGuard guard{k};
  return ChunkOpener(k, stream_salt, as_bytes(labels::kSnapshotKind), 1);
}

Bytes decrypt_snapshot_payload(const Key& content_key, const std::array<uint8_t, 16>& stream_salt,
                               std::span<const uint8_t> payload) {
  Key k = snapshot_key(content_key);
  KeyGuard guard{k};
  return open_chunks(k, stream_salt, as_bytes(labels::kSnapshotKind), 1, payload);
}

}  // namespace lumadrift::agent::sync_crypto
