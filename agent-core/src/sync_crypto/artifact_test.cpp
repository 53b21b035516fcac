/*
 * Tests the header format and the chunk stream through round trips and through streams and headers
 * damaged in chosen ways. Chunk stream cases go through a helper that opens the same bytes whole
 * and in pieces, so the two ways of opening cannot drift apart unnoticed. Header cases write with
 * the unchecked writer and read with the strict parser, from memory or from a file in a scratch
 * directory. The last test joins both halves under a SyncCrypto state.
 */
#include "agent-core/src/sync_crypto/artifact.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/sync_crypto.h"
#include "agent-core/src/sync_crypto/testing/crypto_fixtures.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/encoding.h"

namespace lumadrift::agent::sync_crypto {
namespace {

using Kind = SyncCryptoError::Kind;
using testing::failure_of;
using testing::key_of;
using testing::pattern;

const std::array<uint8_t, 16> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const auto kKind = as_bytes("test/v1");

// Offsets of the chunks in a stream, each (start, total length with the length prefix).
std::vector<std::pair<size_t, size_t>> chunks_of(const Bytes& stream) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t pos = 0;
  // Follows the length prefixes alone, without opening anything, so the stream must be well
  // formed.
  while (pos + 4 <= stream.size()) {
    // The top byte is widened first because a shift of a promoted int by 24 could reach the sign
    // bit.
    uint32_t len = stream[pos] | stream[pos + 1] << 8 | stream[pos + 2] << 16 | uint32_t(stream[pos + 3]) << 24;
    out.emplace_back(pos, 4 + len);
    pos += 4 + len;
  }
  return out;
}

// Opens the stream whole, and through the chunk opener in pieces of several sizes (one byte, a size
// that falls anywhere against the chunk boundaries, the whole): every way gives the same plaintext or
// fails with the same kind and detail, and the opener never holds more than one chunk and a byte.
Bytes open_every_way(const Key& key, std::span<const uint8_t> salt, std::span<const uint8_t> kind, uint32_t version,
                     std::span<const uint8_t> stream) {
  // After the attempt exactly one of the two is set; every piecewise run is then held against it.
  std::optional<Bytes> whole;
  std::optional<SyncCryptoError> whole_error;
  try {
    whole = open_chunks(key, salt, kind, version, stream);
  } catch (const SyncCryptoError& e) {
    whole_error = e;
  }
  for (const size_t piece : {size_t{1}, size_t{4097}, std::max<size_t>(stream.size(), 1)}) {
    if (piece == 1 && stream.size() > 300000) continue;  // byte by byte only for the small streams
    ChunkOpener opener(key, salt, kind, version);
    Bytes out;
    try {
      for (size_t at = 0; at < stream.size(); at += piece) {
        opener.add(stream.subspan(at, std::min(piece, stream.size() - at)), out);
      }
      opener.finish(out);
      EXPECT_FALSE(whole_error) << "pieces of " << piece << " opened what the whole refuses";
      if (whole) {
        EXPECT_EQ(out, *whole) << "pieces of " << piece;
      }
    } catch (const SyncCryptoError& e) {
      EXPECT_TRUE(whole_error) << "pieces of " << piece << " refused what the whole opens: " << e.what();
      if (whole_error) {
        EXPECT_EQ(e.kind(), whole_error->kind()) << "pieces of " << piece;
        EXPECT_EQ(e.detail(), whole_error->detail()) << "pieces of " << piece;
      }
    }
    // 65557 bytes: prefix, largest sealed chunk and one byte. Checked after failures too.
    EXPECT_LE(opener.held_high_water(), 4 + kMaxSealedChunk + 1);
  }
  // Thrown again so callers can examine the refusal as if they had called open_chunks.
  if (whole_error) throw *whole_error;
  return *whole;
}

TEST(ChunkStream, RoundTripsAtChunkBoundaries) {
  struct Case {
    size_t size;
    size_t chunks;
  };
  // 65536 bytes still make one chunk, as a full chunk is followed by another just when more bytes
  // exist; 65537 make two.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{65535, 1}, Case{65536, 1}, Case{65537, 2}, Case{3 * 65536, 3},
                 Case{3 * 65536 + 5, 4}}) {
    Bytes plain = pattern(c.size);
    Bytes stream = seal_chunks(key_of(1), kSalt, kKind, 1, plain);
    // Each chunk adds 20 bytes, 4 of length and 16 of tag: 196613 bytes in 4 chunks become 196693.
    EXPECT_EQ(stream.size(), c.size + 20 * c.chunks) << c.size;
    auto chunks = chunks_of(stream);
    ASSERT_EQ(chunks.size(), c.chunks) << c.size;
    if (c.size == 65537) {
      EXPECT_EQ(chunks[1].second, 4u + 1 + 16);
    }
    EXPECT_EQ(open_every_way(key_of(1), kSalt, kKind, 1, stream), plain) << c.size;
  }
}

// A stream sealed from pieces of any size is the stream of the whole: the publisher seals what zstd
// hands it, in pieces that fall anywhere against the chunk boundaries.
TEST(ChunkStream, PiecesSealAsTheWhole) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{3 * 65536}, size_t{3 * 65536 + 5}}) {
    const Bytes plain = pattern(size);
    const Bytes whole = seal_chunks(key_of(1), kSalt, kKind, 1, plain);
    // 7 does not divide the chunk size, 65536 meets each boundary exactly, and 100000 can make the
    // sealer take a full chunk straight from its input.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}, size_t{100000}}) {
      ChunkSealer sealer(key_of(1), kSalt, kKind, 1);
      Bytes stream;
      for (size_t at = 0; at < plain.size(); at += piece) {
        sealer.add(std::span(plain).subspan(at, std::min(piece, plain.size() - at)), stream);
      }
      sealer.finish(stream);
      EXPECT_EQ(stream, whole) << size << " in pieces of " << piece;
      EXPECT_EQ(open_every_way(key_of(1), kSalt, kKind, 1, stream), plain) << size;
    }
  }
}

TEST(ChunkStream, RefusesCutReorderedExtendedOrForeignStreams) {
  Bytes plain = pattern(3 * 65536 + 100);
  Bytes stream = seal_chunks(key_of(1), kSalt, kKind, 1, plain);
  auto chunks = chunks_of(stream);
  ASSERT_EQ(chunks.size(), 4u);

  // Ends on a chunk border, so the framing is intact; the third chunk, sealed as not last, is now
  // the last.
  Bytes dropped_last(stream.begin(), stream.begin() + static_cast<long>(chunks[3].first));
  Bytes swapped;
  // Chunks 1 and 2 trade places, so each is opened with the other's index.
  for (size_t i : {0, 2, 1, 3}) {
    auto [start, len] = chunks[i];
    swapped.insert(swapped.end(), stream.begin() + static_cast<long>(start),
                   stream.begin() + static_cast<long>(start + len));
  }
  // With a byte after it, the final chunk is opened as not last, which fails before the stray byte
  // is looked at as a length.
  Bytes appended = stream;
  appended.push_back(0);
  Bytes appended_chunk = stream;
  appended_chunk.insert(appended_chunk.end(), stream.begin(), stream.begin() + static_cast<long>(chunks[0].second));
  Bytes flipped = stream;
  // Six bytes into the ciphertext, past the 4-byte prefix, so the length stays valid.
  flipped[chunks[2].first + 10] ^= 0x01;

  for (const Bytes* bad : {&dropped_last, &swapped, &appended, &appended_chunk, &flipped}) {
    EXPECT_EQ(failure_of([&] { open_every_way(key_of(1), kSalt, kKind, 1, *bad); }).kind(), Kind::Auth);
  }
  // The same stream under another key, salt, kind or version.
  auto other_salt = kSalt;
  // One flipped bit suffices, since the salt feeds the stream key.
  other_salt[0] ^= 1;
  EXPECT_EQ(failure_of([&] { open_every_way(key_of(2), kSalt, kKind, 1, stream); }).kind(), Kind::Auth);
  EXPECT_EQ(failure_of([&] { open_every_way(key_of(1), other_salt, kKind, 1, stream); }).kind(), Kind::Auth);
  EXPECT_EQ(failure_of([&] { open_every_way(key_of(1), kSalt, as_bytes("test/v2"), 1, stream); }).kind(), Kind::Auth);
  EXPECT_EQ(failure_of([&] { open_every_way(key_of(1), kSalt, kKind, 2, stream); }).kind(), Kind::Auth);
}

TEST(ChunkStream, RefusesMalformedFraming) {
  Bytes two = seal_chunks(key_of(1), kSalt, kKind, 1, pattern(65537));
  Bytes first_only(two.begin(), two.begin() + 4 + 65536 + 16);

  EXPECT_EQ(failure_of([&] { open_every_way(key_of(1), kSalt, kKind, 1, Bytes{}); }).detail(), "empty chunk stream");
  for (size_t n : {1, 2, 3}) {
    EXPECT_EQ(failure_of([&] { open_every_way(key_of(1), kSalt, kKind, 1, Bytes(n, 0x10)); }).kind(), Kind::Truncated);
    // Stray bytes after a chunk that is not the last.
    Bytes stray = first_only;
    stray.insert(stray.end(), n, 0);
    // The bytes after it make the chunk open correctly as not last, so the failure is the
    // incomplete prefix and not Auth.
    EXPECT_EQ(failure_of([&] { open_every_way(key_of(1), kSalt, kKind, 1, stray); }).kind(), Kind::Truncated);
  }
  // Just outside the bounds: a tag needs 16 bytes, and the largest sealed chunk has 65552. 65553
  // is written as 11 00 01 00 in hex.
  for (uint32_t len : {15u, 65553u}) {
    Bytes bad = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len >> 16), 0};
    // Enough bytes follow for either length, so the bound is what fails and not a short stream.
    bad.resize(bad.size() + 70000);
    auto e = failure_of([&] { open_every_way(key_of(1), kSalt, kKind, 1, bad); });
    EXPECT_EQ(e.kind(), Kind::Corrupt);
    EXPECT_EQ(e.detail(), "chunk length out of bounds");
  }
  // A length that promises more than the stream holds.
  Bytes cut(two.begin(), two.end() - 1);
  // The second record promises 17 bytes and 16 are there.
  EXPECT_EQ(failure_of([&] { open_every_way(key_of(1), kSalt, kKind, 1, cut); }).kind(), Kind::Truncated);
}

// The salt byte is one above the wrapped byte so that mixed-up fields show. The costs are the ones
// this program writes.
ArgonSlot slot_of(uint8_t fill, size_t wrapped_len = 60) {
  ArgonSlot s;
  s.wrapped.assign(wrapped_len, fill);
  s.salt.fill(static_cast<uint8_t>(fill + 1));
  s.m = 65536;
  s.t = 3;
  s.p = 1;
  return s;
}

ArtifactHeader sample_header() {
  ArtifactHeader h;
  h.sync_version = "42:" + std::string(64, 'a');
  h.slots = {slot_of(0xAB)};
  // Eight different bytes, so a wrong byte order cannot go unnoticed.
  h.schema_version = 0x0102030405060708ull;
  h.stream_salt = kSalt;
  h.group_flag = true;
  return h;
}

TEST(ArtifactHeader, WritesTheDocumentedLayoutAndParsesItBack) {
  ArtifactHeader h = sample_header();
  Bytes bytes = h.to_bytes();
  size_t n = h.sync_version.size();
  // 43 fixed bytes, 30 for the slot's fixed fields, then the version text and the 60-byte wrapped
  // key: 200 in all, with a 67-byte version.
  ASSERT_EQ(bytes.size(), 73 + n + 60);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "LDSNPENC");
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[10], n);
  EXPECT_EQ(bytes[12 + n], 0x08);  // schema version, little-endian
  EXPECT_EQ(bytes[20 + n], 1);     // key version
  EXPECT_EQ(bytes[40 + n], 1);     // group flag
  EXPECT_EQ(bytes[41 + n], 1);     // one slot
  // The slot starts at 43 + n; its salt takes 16 bytes and the three costs 12, which puts the
  // wrapped length at 28.
  EXPECT_EQ(bytes[43 + n + 16], 0x00);
  EXPECT_EQ(bytes[43 + n + 18], 0x01);  // m = 65536
  EXPECT_EQ(bytes[43 + n + 28], 60);    // wrapped length

  Bytes with_payload = bytes;
  with_payload.insert(with_payload.end(), {9, 9, 9});
  auto [parsed, len] = ArtifactHeader::parse(with_payload);
  EXPECT_EQ(parsed, h);
  // The offset stops at the header's end, with the three payload bytes ignored.
  EXPECT_EQ(len, bytes.size());

  // Any non-zero flag byte reads as set.
  bytes[40 + n] = 7;
  EXPECT_TRUE(ArtifactHeader::parse(bytes).first.group_flag);

  // Every proper prefix of a valid header is incomplete, never something else.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    // This is what lets the file reader treat Truncated as a request for more bytes.
    auto e = failure_of([&] { ArtifactHeader::parse(std::span(bytes).first(cut)); });
    EXPECT_EQ(e.kind(), Kind::Truncated) << cut;
  }
}

TEST(ArtifactHeader, RefusesForeignLegacyAndHostileHeaders) {
  // edit_header runs before the header is written and edit_bytes on the written bytes. The first
  // works because to_bytes checks nothing; the second is for the fixed values it always writes,
  // magic and format.
  struct Case {
    const char* name;
    std::function<void(ArtifactHeader&)> edit_header;
    std::function<void(Bytes&)> edit_bytes;
    Kind kind;
    std::string detail;
  };
  auto none_h = [](ArtifactHeader&) {};
  auto none_b = [](Bytes&) {};
  std::vector<Case> cases = {
      {"zero magic", none_h, [](Bytes& b) { std::fill(b.begin(), b.begin() + 8, 0); }, Kind::Corrupt,
       "unexpected magic [00, 00, 00, 00] — not an encrypted snapshot artifact"},
      {"format 2", none_h, [](Bytes& b) { b[8] = 2; }, Kind::UnsupportedFormat, ""},
      {"empty version", [](ArtifactHeader& h) { h.sync_version = ""; }, none_b, Kind::Corrupt,
       "sync_version length out of bounds"},
      {"version of 513", [](ArtifactHeader& h) { h.sync_version = std::string(513, '1'); }, none_b, Kind::Corrupt,
       "sync_version length out of bounds"},
      {"version not UTF-8", [](ArtifactHeader& h) { h.sync_version = "1:\xff"; }, none_b, Kind::Corrupt,
       "sync_version is not UTF-8"},
      {"65 slots", [](ArtifactHeader& h) { h.slots.assign(65, slot_of(1)); }, none_b, Kind::Corrupt,
       "slot count out of bounds"},
      {"no slot", [](ArtifactHeader& h) { h.slots.clear(); }, none_b, Kind::Corrupt, "slot count out of bounds"},
      {"empty wrapped key", [](ArtifactHeader& h) { h.slots[0].wrapped.clear(); }, none_b, Kind::Corrupt,
       "slot payload length out of bounds"},
      {"two slots", [](ArtifactHeader& h) { h.slots.push_back(slot_of(2)); }, none_b, Kind::Corrupt,
       "legacy multi-slot artifact (2 slots) is no longer supported — delete the cloud data and re-enable sync"},
      {"key version 2 before the slot count",
       [](ArtifactHeader& h) {
         // Both faults at once; the expected text shows that the key version is reported first.
         h.key_version = 2;
         h.slots.push_back(slot_of(2));
       },
       none_b, Kind::Corrupt,
       "legacy rotation-era artifact (key version 2) is no longer supported — delete the cloud data and re-enable "
       "sync"},
      {"memory above 1 GiB", [](ArtifactHeader& h) { h.slots[0].m = kMaxArgonMemoryKib + 1; }, none_b, Kind::Corrupt,
       "key slot asks for argon2 costs beyond this program's bounds (m=1048577, t=3, p=1)"},
      {"11 passes", [](ArtifactHeader& h) { h.slots[0].t = 11; }, none_b, Kind::Corrupt,
       "key slot asks for argon2 costs beyond this program's bounds (m=65536, t=11, p=1)"},
      {"17 lanes", [](ArtifactHeader& h) { h.slots[0].p = 17; }, none_b, Kind::Corrupt,
       "key slot asks for argon2 costs beyond this program's bounds (m=65536, t=3, p=17)"},
  };
  for (const auto& c : cases) {
    ArtifactHeader h = sample_header();
    c.edit_header(h);
    Bytes bytes = h.to_bytes();
    c.edit_bytes(bytes);
    auto e = failure_of([&] { ArtifactHeader::parse(bytes); });
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(e.detail(), c.detail) << c.name;
    // The error carries the number it met, here the 2 written at offset 8.
    if (c.kind == Kind::UnsupportedFormat) {
      EXPECT_EQ(e.format_version(), 2) << c.name;
    }
  }
  // Seven of the eight magic bytes: too short to call foreign.
  EXPECT_EQ(failure_of([] { ArtifactHeader::parse(as_bytes("LDSNPEN")); }).kind(), Kind::Truncated);
  // The bounds are inclusive.
  ArtifactHeader at_bounds = sample_header();
  at_bounds.slots[0].m = kMaxArgonMemoryKib;
  at_bounds.slots[0].t = kMaxArgonTime;
  at_bounds.slots[0].p = kMaxArgonLanes;
  EXPECT_EQ(ArtifactHeader::parse(at_bounds.to_bytes()).first, at_bounds);
}

TEST(ArtifactHeader, DescriptionLeavesOutTheKeySlotBytes) {
  ArtifactHeader h = sample_header();
  std::string text = h.describe();
  EXPECT_NE(text.find(h.sync_version), std::string::npos);
  EXPECT_NE(text.find("m=65536 t=3 p=1"), std::string::npos);
  // Four bytes in hex are enough to recognise either field: abababab for the wrapped key, acacacac
  // for the salt.
  for (const auto& hex : {hex_encode(h.slots[0].wrapped).substr(0, 8), hex_encode(h.slots[0].salt).substr(0, 8)}) {
    EXPECT_EQ(text.find(hex), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("\xAB"), std::string::npos);
}

// Opening replaces earlier contents, so one path serves several cases; the temporary stream is
// closed by the end of the statement.
void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(ArtifactHeader, ReadsOnlyTheHeaderOfAFile) {
  testing::ScratchDir dir;
  auto path = dir.path / "snapshot.db.enc";
  ArtifactHeader h = sample_header();
  // The payload is far larger than the 4 KiB read step, so the read that completes the header also
  // brings in payload, which must not disturb the result.
  Bytes artifact = build_artifact(h, pattern(300000));
  write_file(path, artifact);
  EXPECT_EQ(read_artifact_header(path), h);

  // Ending inside the header, missing, or a header longer than the read limit.
  write_file(path, Bytes(artifact.begin(), artifact.begin() + 50));
  // The 50 bytes kept end inside the version text, which spans offsets 12 to 78.
  auto cut = failure_of([&] { read_artifact_header(path); });
  EXPECT_EQ(cut.kind(), Kind::Corrupt);
  EXPECT_EQ(cut.detail(), "unexpected end of data");

  auto missing = failure_of([&] { read_artifact_header(dir.path / "absent"); });
  EXPECT_EQ(missing.kind(), Kind::Io);
  EXPECT_EQ(missing.io_error(), std::make_error_code(std::errc::no_such_file_or_directory));

  // Every length is at its own limit, yet the total is 264619 bytes against a read limit of
  // 262144.
  ArtifactHeader huge = sample_header();
  huge.sync_version = std::string(512, 'v');
  huge.slots.assign(64, slot_of(3, 4096));
  write_file(path, huge.to_bytes());
  EXPECT_EQ(failure_of([&] { read_artifact_header(path); }).detail(), "artifact header exceeds 256 KiB");

  // A structural refusal is reported as it is, not as a short file.
  Bytes foreign = artifact;
  foreign[0] = 'X';
  write_file(path, foreign);
  EXPECT_EQ(failure_of([&] { read_artifact_header(path); }).detail(),
            "unexpected magic [58, 44, 53, 4e] — not an encrypted snapshot artifact");
}

TEST(SnapshotArtifact, PublishesAndReadsBackUnderTheContentKey) {
  SyncCrypto state(slot_of(0x11), key_of(7), true);
  Bytes snapshot = pattern(200000);

  // Same arguments twice: each header must get its own salt, or two publishes would share a stream
  // key and its nonces.
  auto [h1, salt1] = state.build_header("3:abc", 9);
  auto [h2, salt2] = state.build_header("3:abc", 9);
  EXPECT_EQ(h1.stream_salt, salt1);
  EXPECT_NE(salt1, salt2);
  EXPECT_TRUE(h1.group_flag);
  EXPECT_EQ(h1.slots, std::vector<ArgonSlot>{slot_of(0x11)});
  Bytes a1 = build_artifact(h1, encrypt_snapshot_payload(state.content_key(), salt1, snapshot));
  Bytes a2 = build_artifact(h2, encrypt_snapshot_payload(state.content_key(), salt2, snapshot));
  // Compares the ends because the headers differ by salt anyway; the same plaintext must also give
  // different ciphertext.
  EXPECT_NE(Bytes(a1.end() - 100, a1.end()), Bytes(a2.end() - 100, a2.end()));

  auto [parsed, offset] = ArtifactHeader::parse(a1);
  EXPECT_EQ(parsed, h1);
  // Salt and offset come from the parsed header, as a reader has nothing else but the content key.
  EXPECT_EQ(decrypt_snapshot_payload(state.content_key(), parsed.stream_salt, std::span(a1).subspan(offset)), snapshot);
  // Another group's key, or another artifact's salt, does not open it.
  EXPECT_EQ(failure_of([&] {
              decrypt_snapshot_payload(key_of(8), parsed.stream_salt, std::span(a1).subspan(offset));
            }).kind(),
            Kind::Auth);
  EXPECT_EQ(failure_of([&] {
              decrypt_snapshot_payload(state.content_key(), salt2, std::span(a1).subspan(offset));
            }).kind(),
            Kind::Auth);

  // Without a wrapped slot the header could not carry the key, so building it is refused even
  // though the content key is present.
  SyncCrypto no_slot(std::nullopt, key_of(7), false);
  auto e = failure_of([&] { no_slot.build_header("1:x", 1); });
  EXPECT_EQ(e.kind(), Kind::BadChain);
  EXPECT_EQ(e.what(),
            std::string(
                "malformed content-key chain: no wrapped slot on this device — bootstrap or unlock sync first"));
}

}  // namespace
}  // namespace lumadrift::agent::sync_crypto
