#include "agent-core/src/sync/zstd_stream.h"

#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent-core/src/sync/file_io.h"
#include "agent-core/src/testing/temp_tree.h"
#include "platform/base/error.h"

namespace lumadrift::agent::sync {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Random bytes (which zstd cannot shrink, so the compressed size tracks the plain one) or a repeating
// text (which it shrinks to almost nothing, so one input read yields many output buffers).
std::vector<uint8_t> content(size_t size, bool compressible, uint32_t seed) {
  std::vector<uint8_t> out(size);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < size; ++i) {
    out[i] = compressible ? static_cast<uint8_t>("snapshot rows "[i % 14]) : static_cast<uint8_t>(rng());
  }
  return out;
}

// A frame whose decompressed end falls exactly on the reader's output buffer used to be refused as
// truncated: every size within a few bytes of each of the first boundaries, both ways of reading.
TEST(ZstdStream, EverySizeAroundEachOutputBufferBoundaryRoundTrips) {
  testing::TempTree tree;
  const size_t boundary = ZSTD_DStreamOutSize();
  std::vector<size_t> sizes = {0, 1};
  for (size_t k = 1; k <= 4; ++k) {
    for (int d = -3; d <= 3; ++d) sizes.push_back(k * boundary + static_cast<size_t>(static_cast<long>(d)));
  }
  for (const bool compressible : {false, true}) {
    for (const size_t size : sizes) {
      SCOPED_TRACE(::testing::Message() << "size=" << size << " compressible=" << compressible);
      const auto plain = content(size, compressible, static_cast<uint32_t>(size));
      // A frame made in one call records its size; streamed frames (as earlier publishers made
      // them) do not, and those are the ones whose end the reader used to lose.
      std::vector<uint8_t> streamed;
      ZstdCompressor compressor;
      compressor.add(plain, streamed);
      compressor.finish(streamed);
      // The publisher's frame of a mapped copy, read in place and handed back in pieces.
      std::vector<uint8_t> in_place;
      ZstdInPlaceCompressor whole(plain);
      for (auto piece = whole.next(); !piece.empty(); piece = whole.next()) {
        in_place.insert(in_place.end(), piece.begin(), piece.end());
      }
      EXPECT_TRUE(whole.next().empty()) << "a finished frame grew";
      for (const auto& frame : {zstd_compress(plain), streamed, in_place}) {
        zstd_decompress_to_file(frame, tree.root / "from-memory", size);
        EXPECT_EQ(read_bytes(tree.root / "from-memory"), plain);
        write_bytes(tree.root / "frame.zst", frame);
        zstd_decompress_file(tree.root / "frame.zst", tree.root / "from-file", size);
        EXPECT_EQ(read_bytes(tree.root / "from-file"), plain);
      }
    }
  }
}

// The same around the boundaries of the pieces the reader is fed: a frame cut there, fed in two
// pieces, and the streamed compressor's own frames read back.
TEST(ZstdStream, FramesFedInPiecesEndOnlyAtTheirEnd) {
  testing::TempTree tree;
  const size_t boundary = ZSTD_DStreamOutSize();
  for (const size_t size : {boundary - 1, boundary, boundary + 1, 2 * boundary, 3 * boundary}) {
    SCOPED_TRACE(size);
    const auto plain = content(size, false, 7);
    std::vector<uint8_t> frame;
    ZstdCompressor compressor;
    compressor.add(std::span(plain).first(size / 2), frame);
    compressor.add(std::span(plain).subspan(size / 2), frame);
    compressor.finish(frame);
    for (const size_t cut : {size_t{1}, frame.size() / 2, frame.size() - 1}) {
      Fd out = open_write(tree.root / "pieces");
      ZstdFileDecompressor d(out.get(), size);
      d.feed(std::span(frame).first(cut));
      EXPECT_THROW(d.finish(), Error) << "a frame cut at " << cut << " is not whole";
      d.feed(std::span(frame).subspan(cut));
      d.finish();
      out.close_checked("close");
      EXPECT_EQ(read_bytes(tree.root / "pieces"), plain);
    }
  }
}

// A frame that declares no content and holds one empty RLE block is valid, and the library takes it
// when it is given the frame from its first byte on; the magic fed to it on its own made it refuse.
// Cut inside the magic, the held bytes reach it together with the rest.
TEST(ZstdStream, AnEmptyRleFrameIsReadLikeTheLibraryReadsIt) {
  testing::TempTree tree;
  const std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x03, 0x00, 0x00, 0x41};
  std::vector<uint8_t> out(16);
  ASSERT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()), 0u);
  for (const size_t cut : {size_t{0}, size_t{2}, frame.size()}) {
    SCOPED_TRACE(cut);
    Fd file = open_write(tree.root / "empty");
    ZstdFileDecompressor d(file.get(), 16);
    d.feed(std::span(frame).first(cut));
    d.feed(std::span(frame).subspan(cut));
    d.feed(frame);  // and a second one after it
    EXPECT_NO_THROW(d.finish());
    file.close_checked("close");
    EXPECT_TRUE(read_bytes(tree.root / "empty").empty());
  }
}

// Only frames of the current format are read, wherever the input is cut: the library alone would also
// decode a legacy frame (one that its one-shot decoder refuses when empty) and skip a skippable frame.
TEST(ZstdStream, OnlyFramesOfTheCurrentFormatAreRead) {
  testing::TempTree tree;
  const auto plain = content(1000, true, 3);
  const std::vector<uint8_t> frame = zstd_compress(plain);
  const std::vector<uint8_t> legacy = {0x27, 0xb5, 0x2f, 0xfd, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> skippable = {0x50, 0x2a, 0x4d, 0x18, 2, 0, 0, 0, 'h', 'i'};
  const auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    bool read;
  };
  const Case cases[] = {
      {"a frame", frame, true},
      {"two frames", join(frame, frame), true},
      {"a legacy frame", legacy, false},
      {"a frame, then a legacy one", join(frame, legacy), false},
      {"a skippable frame, then a frame", join(skippable, frame), false},
      {"a frame, then a skippable one", join(frame, skippable), false},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{3}, c.input.size()}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
      Fd out = open_write(tree.root / "out");
      ZstdFileDecompressor d(out.get(), 1 << 20);
      const auto read = [&] {
        for (size_t at = 0; at < c.input.size(); at += piece) {
          d.feed(std::span(c.input).subspan(at, std::min(piece, c.input.size() - at)));
        }
        d.finish();
      };
      if (c.read) {
        read();
      } else {
        EXPECT_THROW(read(), Error);
      }
    }
  }
}

// A file is compressed through a mapping of it: an empty file, one smaller than a piece of output and
// one of many pieces come back whole, and a file that cannot be opened is an error naming it.
TEST(ZstdStream, FilesCompressThroughTheirMappingAndAMissingOneFails) {
  testing::TempTree tree;
  for (const size_t size : {size_t{0}, size_t{100}, size_t{3} * ZSTD_CStreamOutSize() + 5}) {
    SCOPED_TRACE(size);
    const auto plain = content(size, false, 11);
    write_bytes(tree.root / "plain", plain);
    zstd_compress_file(tree.root / "plain", tree.root / "plain.zst");
    zstd_decompress_file(tree.root / "plain.zst", tree.root / "back", size);
    EXPECT_EQ(read_bytes(tree.root / "back"), plain);
  }
  try {
    zstd_compress_file(tree.root / "absent", tree.root / "absent.zst");
    ADD_FAILURE() << "a missing file compressed";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("absent"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(tree.root / "absent.zst"));
}

TEST(ZstdStream, TruncatedForeignAndOversizedInputsAreRefused) {
  testing::TempTree tree;
  const auto plain = content(ZSTD_DStreamOutSize() * 2, false, 3);
  const auto frame = zstd_compress(plain);
  EXPECT_THROW(zstd_decompress_to_file(std::span(frame).first(frame.size() - 1), tree.root / "o", plain.size()), Error);
  EXPECT_THROW(zstd_decompress_to_file({}, tree.root / "o", plain.size()), Error);
  const std::vector<uint8_t> foreign(64, 0x41);
  EXPECT_THROW(zstd_decompress_to_file(foreign, tree.root / "o", plain.size()), Error);
  try {
    zstd_decompress_to_file(frame, tree.root / "o", plain.size() - 1);
    ADD_FAILURE() << "an output past the bound was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("decompressed snapshot exceeds"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace lumadrift::agent::sync
