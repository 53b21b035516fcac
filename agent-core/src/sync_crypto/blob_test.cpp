/*
 * Checks blob encryption from outside: exact sizes and header bytes, round trips, and the error
 * kind for each sort of damage. Inputs come from the pattern and key_of fixtures, and encryption
 * is deterministic, so a damaged blob fails the same way on each run. failure_of hands back the
 * error a call throws, which the tests then inspect by kind and detail. One test builds a blob by
 * hand, since encrypt_blob refuses to make one whose content does not match its id.
 */
#include "agent-core/src/sync_crypto/blob.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/labels.h"
#include "agent-core/src/sync_crypto/testing/crypto_fixtures.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/blake3.h"

namespace lumadrift::agent::sync_crypto {
namespace {

using Kind = SyncCryptoError::Kind;
using testing::failure_of;
using testing::key_of;
using testing::pattern;

TEST(Blob, IsDeterministicAndPicksItsKindBySize) {
  struct Case {
    size_t size;
    uint8_t kind;
    size_t blob_size;
  };
  constexpr size_t kFour = 4194304;
  // Kind 1 adds 15 header + 12 nonce + 16 tag = 43 bytes, even to an empty plaintext. One byte
  // past 4 MiB needs 65 chunks with 20 extra bytes each: 15 + 4194305 + 1300 = 4195620.
  for (Case c : {Case{0, 1, 43}, Case{1000, 1, 1043}, Case{kFour, 1, kFour + 43},
                 Case{kFour + 1, 2, 15 + kFour + 1 + 65 * 20}}) {
    Bytes plain = pattern(c.size);
    std::string id = blake3_hex(plain);
    Bytes blob = encrypt_blob(key_of(1), id, plain);
    // The kind byte sits at offset 10, after 8 magic and 2 format bytes.
    EXPECT_EQ(blob[10], c.kind) << c.size;
    EXPECT_EQ(blob.size(), c.blob_size) << c.size;
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 8), "LDBLOBEC");
    EXPECT_EQ(encrypt_blob(key_of(1), id, plain), blob) << "same key and content, same bytes";
    EXPECT_EQ(decrypt_blob(key_of(1), id, blob), plain) << c.size;
    // Bound to its id and to the group's key.
    std::string other_id = blake3_hex(std::string_view("other"));
    // The id takes part in the authentication, so a wrong one fails as Auth before the digest is
    // ever compared.
    EXPECT_EQ(failure_of([&] { decrypt_blob(key_of(1), other_id, blob); }).kind(), Kind::Auth) << c.size;
    EXPECT_EQ(failure_of([&] { decrypt_blob(key_of(2), id, blob); }).kind(), Kind::Auth) << c.size;
  }
}

TEST(Blob, RefusesContentThatDoesNotHashToItsId) {
  Bytes plain = pattern(10);
  std::string id = blake3_hex(plain);
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto e = failure_of([&] { encrypt_blob(key_of(1), upper, plain); });
  EXPECT_EQ(e.kind(), Kind::HashMismatch);
  EXPECT_EQ(e.detail(), upper);
  EXPECT_EQ(e.actual(), id);

  // Content that authenticates under the id but hashes to something else is dropped.
  Key k = derive_blob_single_key(key_of(1));
  // Differs from what encrypt_blob would derive, yet the blob still opens, because decryption
  // takes the nonce from the blob.
  Nonce nonce{};
  Bytes forged(as_bytes("LDBLOBEC").begin(), as_bytes("LDBLOBEC").end());
  // Format 1 as two bytes, kind 1, then key version 1 as four bytes, all little-endian.
  forged.insert(forged.end(), {1, 0, 1, 1, 0, 0, 0});
  forged.insert(forged.end(), nonce.begin(), nonce.end());
  // Sealed with the right key and id, so opening succeeds and only the final digest check can
  // reject it.
  Bytes sealed = seal(k, nonce, as_bytes("not the content"), as_bytes(id));
  forged.insert(forged.end(), sealed.begin(), sealed.end());
  auto m = failure_of([&] { decrypt_blob(key_of(1), id, forged); });
  EXPECT_EQ(m.kind(), Kind::HashMismatch);
  EXPECT_EQ(m.what(),
            "content hash mismatch: expected " + id + ", got " + blake3_hex(std::string_view("not the content")));
}

TEST(Blob, RefusesDamagedAndForeignBlobs) {
  Bytes plain = pattern(100);
  std::string id = blake3_hex(plain);
  // 143 bytes long: header 0-14, nonce 15-26, ciphertext 27-126, tag 127-142. The offsets edited
  // below refer to this layout.
  const Bytes blob = encrypt_blob(key_of(1), id, plain);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    Kind kind;
    std::string detail;
  };
  // The lengths each stop at a different check: 7 is inside the magic, 9 leaves half of the format
  // field, 14 has a valid format but an incomplete header, and 20 leaves 5 of the 12 nonce bytes.
  // In the last case the nonce is taken for the start of a chunk stream, so the chunk length check
  // refuses it before any decryption.
  std::vector<Case> cases = {
      {"7 bytes", [](Bytes& b) { b.resize(7); }, Kind::Truncated, ""},
      {"wrong magic", [](Bytes& b) { b[0] = 0; }, Kind::Corrupt,
       "unexpected magic [00, 44, 42, 4c] — not an encrypted blob"},
      {"9 bytes", [](Bytes& b) { b.resize(9); }, Kind::Truncated, ""},
      {"format 2", [](Bytes& b) { b[8] = 2; }, Kind::UnsupportedFormat, ""},
      {"14 bytes", [](Bytes& b) { b.resize(14); }, Kind::Truncated, ""},
      {"kind 3", [](Bytes& b) { b[10] = 3; }, Kind::Corrupt, "unknown blob kind 3"},
      {"key version 2 before the kind",
       [](Bytes& b) {
         // Kind 9 is invalid as well; the expected message shows that the key version is judged
         // first.
         b[10] = 9;
         b[11] = 2;
       },
       Kind::Corrupt, "legacy rotation-era blob (key version 2) is no longer supported"},
      {"cut inside the nonce", [](Bytes& b) { b.resize(20); }, Kind::Truncated, ""},
      {"last byte removed", [](Bytes& b) { b.pop_back(); }, Kind::Auth, ""},
      {"body altered", [](Bytes& b) { b[40] ^= 0x80; }, Kind::Auth, ""},
      {"stored nonce altered", [](Bytes& b) { b[15] ^= 1; }, Kind::Auth, ""},
      {"kind 2 label on a kind 1 body", [](Bytes& b) { b[10] = 2; }, Kind::Corrupt, "chunk length out of bounds"},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh copy, so damage from one does not carry over to the next.
    Bytes bad = blob;
    c.edit(bad);
    auto e = failure_of([&] { decrypt_blob(key_of(1), id, bad); });
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(e.detail(), c.detail) << c.name;
  }
}

TEST(Blob, ReadsBlobFilesWithinTheSizeBound) {
  testing::ScratchDir dir;
  // Larger than the 65536-byte read buffer, so the 70043-byte blob file takes more than one read.
  Bytes plain = pattern(70000);
  std::string id = blake3_hex(plain);
  Bytes blob = encrypt_blob(key_of(1), id, plain);
  auto path = dir.path / id;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(blob.data()), blob.size());
  EXPECT_EQ(decrypt_blob(key_of(1), id, read_blob_file(path)), plain);

  EXPECT_EQ(failure_of([&] { read_blob_file(dir.path / "absent"); }).kind(), Kind::Io);
  // A sparse file just over the bound is refused without reading it.
  std::filesystem::resize_file(path, max_blob_file_bytes() + 1);
  // The size is the only reason for refusal here: the error is Corrupt and names the bound,
  // although the file still starts with a valid blob.
  auto e = failure_of([&] { read_blob_file(path); });
  EXPECT_EQ(e.kind(), Kind::Corrupt);
  EXPECT_EQ(e.detail(), fmt::format("blob file exceeds {} bytes", max_blob_file_bytes()));
}

TEST(Blob, KeysAreSeparatedFromEachOtherAndFromTheSnapshot) {
  // One content key must give unrelated keys per purpose, so the labels have to differ; the last
  // check shows that the content key itself matters too.
  Key ck = key_of(5);
  EXPECT_NE(derive_blob_single_key(ck), derive_blob_stream_key(ck));
  EXPECT_NE(derive_blob_single_key(ck), hkdf_expand_key(ck, as_bytes(labels::kSnapshotKey)));
  EXPECT_NE(derive_blob_single_key(ck), derive_blob_single_key(key_of(6)));
}

}  // namespace
}  // namespace lumadrift::agent::sync_crypto
