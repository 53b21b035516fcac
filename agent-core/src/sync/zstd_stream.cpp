#include "agent-core/src/sync/zstd_stream.h"

// For ZSTD_c_stableInBuffer: its number is fixed in the library's stable parameter list.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/sync/file_io.h"
#include "platform/base/error.h"

namespace lumadrift::agent::sync {

namespace {

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

void check(size_t rc) {
  if (ZSTD_isError(rc)) throw Error(ZSTD_getErrorName(rc));
}

// A library built without threads refuses workers: it then compresses on the calling thread.
void set_workers(ZSTD_CCtx* cctx, int workers) {
  if (workers > 0) (void)ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, workers);
}

// Level 3 with the frame checksum, for every snapshot frame made here.
std::unique_ptr<ZSTD_CCtx, CctxFree> snapshot_cctx(int workers) {
  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
  if (!cctx) throw Error("zstd: out of memory");
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kSnapshotZstdLevel));
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1));
  set_workers(cctx.get(), workers);
  return cctx;
}

}  // namespace

struct ZstdFileDecompressor::Context {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx;
};

ZstdFileDecompressor::ZstdFileDecompressor(int out_fd, uint64_t max_output)
    : context_(std::make_unique<Context>(Context{std::unique_ptr<ZSTD_DCtx, DctxFree>(ZSTD_createDCtx())})),
      out_fd_(out_fd),
      max_(max_output),
      buffer_(ZSTD_DStreamOutSize()) {
  if (!context_->dctx) throw Error("zstd: out of memory");
}

ZstdFileDecompressor::~ZstdFileDecompressor() = default;

void ZstdFileDecompressor::feed(std::span<const uint8_t> input) {
  if (!input.empty()) started_ = true;
  while (!input.empty()) {
    if (magic_seen_ < magic_.size()) {
      // Only frames of the format this program writes: the library would also decode its legacy
      // formats and skippable frames, which no snapshot holds.
      const size_t held = magic_seen_;
      const size_t take = std::min(magic_.size() - magic_seen_, input.size());
      std::copy_n(input.begin(), take, magic_.begin() + static_cast<std::ptrdiff_t>(magic_seen_));
      magic_seen_ += take;
      if (magic_seen_ < magic_.size()) return;
      const uint32_t magic = static_cast<uint32_t>(magic_[0]) | static_cast<uint32_t>(magic_[1]) << 8 |
                             static_cast<uint32_t>(magic_[2]) << 16 | static_cast<uint32_t>(magic_[3]) << 24;
      if (magic != ZSTD_MAGICNUMBER) throw Error(ZSTD_getErrorString(ZSTD_error_prefix_unknown));
      // The frame reaches the library from its first byte on in one piece with what follows:
      // fed its magic alone, the library refuses some valid frames it takes whole (an empty RLE
      // block in a frame that declares no content).
      if (held > 0) {
        std::vector<uint8_t> joined(magic_.begin(), magic_.begin() + static_cast<std::ptrdiff_t>(held));
        joined.insert(joined.end(), input.begin(), input.end());
        input = input.subspan(decode(joined) - held);
        continue;
      }
    }
    input = input.subspan(decode(input));
  }
}

size_t ZstdFileDecompressor::decode(std::span<const uint8_t> input) {
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  for (;;) {
    ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
    last_ = ZSTD_decompressStream(context_->dctx.get(), &out, &in);
    check(last_);
    emit(out.pos);
    if (last_ == 0) {
      // The frame ended: what follows starts another, whose magic is read again. A finished frame
      // is fully flushed.
      magic_seen_ = 0;
      return in.pos;
    }
    if (in.pos < in.size) continue;
    // A full output buffer may leave decoded bytes inside the context.
    if (out.pos < out.size) return in.pos;
  }
}

void ZstdFileDecompressor::finish() const {
  if (!started_ || last_ != 0 || magic_seen_ != 0) throw Error("truncated zstd data");
}

void ZstdFileDecompressor::emit(size_t n) {
  written_ += n;
  if (written_ > max_) throw Error::format("decompressed snapshot exceeds {} bytes", max_);
  write_all(out_fd_, std::span(buffer_.data(), n));
}

struct ZstdCompressor::Context {
  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx;
};

ZstdCompressor::ZstdCompressor(int workers) : context_(std::make_unique<Context>(Context{snapshot_cctx(workers)})) {}

ZstdCompressor::~ZstdCompressor() = default;

void ZstdCompressor::run(std::span<const uint8_t> input, bool end, std::vector<uint8_t>& out) {
  const ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  for (;;) {
    const size_t before = out.size();
    out.resize(before + ZSTD_CStreamOutSize());
    ZSTD_outBuffer output{out.data() + before, ZSTD_CStreamOutSize(), 0};
    const size_t remaining = ZSTD_compressStream2(context_->cctx.get(), &output, &in, mode);
    out.resize(before + output.pos);
    check(remaining);
    if (end ? remaining == 0 : in.pos == in.size) return;
  }
}

void ZstdCompressor::add(std::span<const uint8_t> input, std::vector<uint8_t>& out) { run(input, false, out); }
void ZstdCompressor::finish(std::vector<uint8_t>& out) { run({}, true, out); }

struct ZstdInPlaceCompressor::Context {
  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx;
  ZSTD_inBuffer in;
};

ZstdInPlaceCompressor::ZstdInPlaceCompressor(std::span<const uint8_t> input)
    : context_(std::make_unique<Context>(Context{snapshot_cctx(0), {input.data(), input.size(), 0}})),
      buffer_(ZSTD_CStreamOutSize()) {
  // A library that refuses the setting copies the input into its window as it goes: the same frame,
  // only slower.
  (void)ZSTD_CCtx_setParameter(context_->cctx.get(), ZSTD_c_stableInBuffer, 1);
}

ZstdInPlaceCompressor::~ZstdInPlaceCompressor() = default;

std::span<const uint8_t> ZstdInPlaceCompressor::next() {
  while (!done_) {
    ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
    const size_t remaining = ZSTD_compressStream2(context_->cctx.get(), &out, &context_->in, ZSTD_e_end);
    check(remaining);
    done_ = remaining == 0;
    if (out.pos > 0) return std::span(buffer_.data(), out.pos);
  }
  return {};
}

void zstd_compress_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const MappedFile plain = with_context(fmt::format("open {}", from.string()), [&] { return MappedFile(from); });
  Fd out = with_context(fmt::format("create {}", to.string()), [&] { return open_write(to); });
  with_context(fmt::format("zstd compress {}", from.string()), [&] {
    ZstdInPlaceCompressor compressor(plain.bytes());
    for (auto piece = compressor.next(); !piece.empty(); piece = compressor.next()) write_all(out.get(), piece);
    out.close_checked("close");
  });
}

std::vector<uint8_t> zstd_compress(std::span<const uint8_t> input, int workers) {
  auto cctx = snapshot_cctx(workers);
  std::vector<uint8_t> out(ZSTD_compressBound(input.size()));
  const size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), input.data(), input.size());
  check(n);
  out.resize(n);
  return out;
}

void zstd_decompress_to_file(std::span<const uint8_t> input, const std::filesystem::path& to, uint64_t max_output) {
  Fd out = open_write(to);
  ZstdFileDecompressor d(out.get(), max_output);
  d.feed(input);
  d.finish();
  out.close_checked("close");
}

void zstd_decompress_file(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t max_output) {
  Fd in = with_context(fmt::format("open {}", from.string()), [&] { return open_read(from); });
  Fd out = with_context(fmt::format("create {}", to.string()), [&] { return open_write(to); });
  with_context(fmt::format("zstd decompress {}", from.string()), [&] {
    ZstdFileDecompressor d(out.get(), max_output);
    std::vector<uint8_t> buf(ZSTD_DStreamInSize());
    for (;;) {
      const size_t n = read_some(in.get(), buf);
      if (n == 0) break;
      d.feed(std::span(buf.data(), n));
    }
    d.finish();
    out.close_checked("close");
  });
}

}  // namespace lumadrift::agent::sync
