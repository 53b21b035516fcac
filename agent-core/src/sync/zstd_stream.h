#pragma once
// zstd for snapshots: level 3 with the frame checksum (a damaged file is noticed, not merged), streamed between files
// or from memory, with a bound on what a decompression may produce so that a small hostile frame cannot fill the disk.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace lumadrift::agent::sync {

inline constexpr int kSnapshotZstdLevel = 3;

// One frame made from input handed over in pieces; what zstd hands back is appended to `out`.
class ZstdCompressor {
 public:
  explicit ZstdCompressor(int workers = 0);
  ~ZstdCompressor();
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;
  void add(std::span<const uint8_t> input, std::vector<uint8_t>& out);
  // Ends the frame (with its checksum).
  void finish(std::vector<uint8_t>& out);

 private:
  struct Context;
  void run(std::span<const uint8_t> input, bool end, std::vector<uint8_t>& out);
  std::unique_ptr<Context> context_;
};

// One frame of an input that stays where it is, unchanged, until the frame is complete (a mapped
// file): zstd reads it in place instead of copying it into its own window, on the calling thread.
// The frame is handed back a piece at a time, so the output is never held whole either.
class ZstdInPlaceCompressor {
 public:
  explicit ZstdInPlaceCompressor(std::span<const uint8_t> input);
  ~ZstdInPlaceCompressor();
  ZstdInPlaceCompressor(const ZstdInPlaceCompressor&) = delete;
  ZstdInPlaceCompressor& operator=(const ZstdInPlaceCompressor&) = delete;
  // The frame's next piece, valid until the next call; empty once the frame is complete. Throws Error.
  std::span<const uint8_t> next();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::vector<uint8_t> buffer_;
  bool done_ = false;
};

// Compresses `from` (read through a mapping) into `to` (created or truncated, 0666 before the mask).
// Throws Error.
void zstd_compress_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The whole input as one zstd frame.
std::vector<uint8_t> zstd_compress(std::span<const uint8_t> input, int workers = 0);

// Input handed over in pieces, decompressed into an open file and counted against a bound. Throws Error
// when the data is not zstd or would produce more than `max_output` bytes ("decompressed snapshot exceeds
// {} bytes"); `finish` throws "truncated zstd data" unless the input ended exactly at a frame's end.
class ZstdFileDecompressor {
 public:
  ZstdFileDecompressor(int out_fd, uint64_t max_output);
  ~ZstdFileDecompressor();
  ZstdFileDecompressor(const ZstdFileDecompressor&) = delete;
  ZstdFileDecompressor& operator=(const ZstdFileDecompressor&) = delete;
  void feed(std::span<const uint8_t> input);
  void finish() const;

 private:
  struct Context;
  // Decodes until the input or the current frame ends; returns the bytes taken.
  size_t decode(std::span<const uint8_t> input);
  void emit(size_t n);
  std::unique_ptr<Context> context_;
  int out_fd_;
  uint64_t max_;
  uint64_t written_ = 0;
  size_t last_ = 1;
  bool started_ = false;
  std::array<uint8_t, 4> magic_{};  // the next frame's first bytes, checked before it is decoded
  size_t magic_seen_ = 0;
  std::vector<uint8_t> buffer_;
};

// Decompresses into `to` (created or truncated). Throws Error when the data is not zstd, ends early,
// or would produce more than `max_output` bytes ("decompressed snapshot exceeds {} bytes").
void zstd_decompress_to_file(std::span<const uint8_t> input, const std::filesystem::path& to, uint64_t max_output);
void zstd_decompress_file(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t max_output);

}  // namespace lumadrift::agent::sync
