/*
 * Encrypts a blob in memory into a self-describing byte string and turns such a string back into
 * plaintext, with a size-limited file reader to feed the decryption. Both directions derive a
 * separate key from the content key for each blob kind, wipe it on scope exit, and compare the
 * plaintext's digest with the blob id. Encryption makes that comparison before sealing, decryption
 * after opening. No state is kept between calls, and failures are thrown as SyncCryptoError.
 */
#include "agent-core/src/sync_crypto/blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/labels.h"
#include "agent-core/src/sync_crypto/reader.h"
#include "platform/base/blake3.h"

namespace lumadrift::agent::sync_crypto {
namespace {

constexpr std::string_view kMagic = "LDBLOBEC";
constexpr uint16_t kFormatVersion = 1;
constexpr uint8_t kSingleShot = 1;
constexpr uint8_t kChunked = 2;
// 8 magic bytes + 2 format + 1 kind + 4 key version = 15; what follows depends on the kind.
constexpr size_t kPrefix = 15;

// The nonce depends only on the key and the id, so equal content gives equal bytes. Since the id
// is the digest of the content, different contents get different ids and so different derivation
// inputs.
Nonce blob_nonce(const Key& single_key, std::string_view blob_id) {
  Bytes info(labels::kBlobNonce.begin(), labels::kBlobNonce.end());
  info.insert(info.end(), blob_id.begin(), blob_id.end());
  Nonce nonce;
  hkdf_expand(single_key, info, nonce);
  return nonce;
}

// The comparison is exact, so an id in upper-case hex is refused even when it names the same
// digest.
void check_digest(std::string_view blob_id, std::span<const uint8_t> plaintext) {
  std::string digest = blake3_hex(plaintext);
  if (digest != blob_id) throw SyncCryptoError::hash_mismatch(std::string(blob_id), digest);
}

// Holds a reference, so the caller's own key is wiped, also when sealing or opening throws.
// Declare it after the key, so that it is destroyed first.
struct KeyGuard {
  Key& key;
  ~KeyGuard() { wipe(key); }
};

}  // namespace

uint64_t max_blob_file_bytes() {
  // Rounds up, because a partly filled last chunk costs the same 4 bytes and tag as a full one.
  uint64_t chunks = (kMaxBlobPlaintext + kChunkSize - 1) / kChunkSize;
  return kPrefix + kMaxBlobPlaintext + chunks * (4 + kTagSize);
}

Bytes read_blob_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SyncCryptoError::io(std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const uint64_t limit = max_blob_file_bytes();
  auto too_large = [&] { return SyncCryptoError::corrupt(fmt::format("blob file exceeds {} bytes", limit)); };
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw SyncCryptoError::io(std::error_code(errno, std::generic_category()));
  // Must come before the reserve below, which would otherwise allocate whatever size the file
  // claims.
  if (static_cast<uint64_t>(st.st_size) > limit) throw too_large();
  Bytes out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SyncCryptoError::io(std::error_code(errno, std::generic_category()));
    }
    // An empty file comes back as empty bytes; decrypt_blob then reports it as Truncated.
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > limit) throw too_large();
    out.insert(out.end(), buffer, buffer + n);
  }
}

Key derive_blob_single_key(const Key& content_key) {
  return hkdf_expand_key(content_key, as_bytes(labels::kBlobSingleKey));
}

Key derive_blob_stream_key(const Key& content_key) {
  return hkdf_expand_key(content_key, as_bytes(labels::kBlobStreamKey));
}

Bytes encrypt_blob(const Key& content_key, std::string_view blob_id, std::span<const uint8_t> plaintext) {
  // Must run before the nonce is derived: two plaintexts accepted under one id would be sealed
  // with the same key and nonce.
  check_digest(blob_id, plaintext);
  Bytes out(kMagic.begin(), kMagic.end());
  out.push_back(static_cast<uint8_t>(kFormatVersion));
  out.push_back(static_cast<uint8_t>(kFormatVersion >> 8));
  auto id = as_bytes(blob_id);
  // The limit is inclusive: 4194304 bytes are still sealed in one piece, 4194305 go to the chunk
  // stream.
  if (plaintext.size() <= kBlobSingleShotMax) {
    Key k = derive_blob_single_key(content_key);
    KeyGuard guard{k};
    Nonce nonce = blob_nonce(k, blob_id);
    out.reserve(kPrefix + nonce.size() + plaintext.size() + kTagSize);
    out.push_back(kSingleShot);
    out.insert(out.end(), {1, 0, 0, 0});
    out.insert(out.end(), nonce.begin(), nonce.end());
    seal_into(out, k, nonce, plaintext, id);
  } else {
    Key k = derive_blob_stream_key(content_key);
    KeyGuard guard{k};
    Bytes stream = seal_chunks(k, id, id, 1, plaintext);
    out.push_back(kChunked);
    out.insert(out.end(), {1, 0, 0, 0});
    out.insert(out.end(), stream.begin(), stream.end());
  }
  return out;
}

Bytes decrypt_blob(const Key& content_key, std::string_view blob_id, std::span<const uint8_t> blob) {
  if (blob.size() < kMagic.size()) throw SyncCryptoError::truncated();
  if (!std::equal(kMagic.begin(), kMagic.end(), blob.begin())) {
    throw SyncCryptoError::corrupt(fmt::format("unexpected magic {} — not an encrypted blob", magic_prefix_hex(blob)));
  }
  Reader r(blob);
  r.take(kMagic.size());
  uint16_t format = r.u16();
  if (format != kFormatVersion) throw SyncCryptoError::unsupported_format(format);
  // Checked after the format, so a short blob of another format is reported as UnsupportedFormat,
  // not Truncated.
  if (blob.size() < kPrefix) throw SyncCryptoError::truncated();
  uint8_t kind = r.u8();
  uint32_t key_version = r.u32();
  // Tested before the kind, so an old blob gets this message even if its kind byte is unknown too.
  if (key_version != 1) {
    throw SyncCryptoError::corrupt(
        fmt::format("legacy rotation-era blob (key version {}) is no longer supported", key_version));
  }
  auto id = as_bytes(blob_id);
  Bytes plaintext;
  if (kind == kSingleShot) {
    // The stored nonce is used as it stands and is not compared with blob_nonce.
    Nonce nonce = r.array<12>();
    Key k = derive_blob_single_key(content_key);
    KeyGuard guard{k};
    plaintext = open(k, nonce, r.rest(), id);
  } else if (kind == kChunked) {
    Key k = derive_blob_stream_key(content_key);
    KeyGuard guard{k};
    plaintext = open_chunks(k, id, id, 1, r.rest());
  } else {
    throw SyncCryptoError::corrupt(fmt::format("unknown blob kind {}", kind));
  }
  // Authentication proves only that a key holder sealed these bytes under this id; the digest
  // proves they are the content it names.
  check_digest(blob_id, plaintext);
  return plaintext;
}

}  // namespace lumadrift::agent::sync_crypto
