#include "agent-core/src/sync/zstd_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent::sync {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a full disk noticed late) is reported.
  void close_checked(const char* what) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw Error::format("{}: {}", what, std::strerror(errno));
  }

 private:
  int fd_;
};

Fd open_read(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw Error(std::strerror(errno));
  return fd;
}

Fd open_write(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw Error(std::strerror(errno));
  return fd;
}

void write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::strerror(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

size_t read_some(int fd, uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw Error(std::strerror(errno));
  }
}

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

// Feeds input pieces through a decompression context into the file, counting what comes out.
class BoundedDecompressor {
 public:
  BoundedDecompressor(int out_fd, uint64_t max_output)
      : dctx_(ZSTD_createDCtx()), out_fd_(out_fd), max_(max_output), buffer_(ZSTD_DStreamOutSize()) {
    if (!dctx_) throw Error("zstd: out of memory");
  }
  void feed(const uint8_t* data, size_t size) {
    if (size > 0) started_ = true;
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      last_ = ZSTD_decompressStream(dctx_.get(), &out, &in);
      check(last_);
      emit(out.pos);
      // A full output buffer may leave decoded bytes inside the context: go round once more.
      if (in.pos == in.size && out.pos < out.size) break;
    }
  }
  // The input has ended: the last frame must have ended with it.
  void finish() const {
    if (!started_ || last_ != 0) throw Error("truncated zstd data");
  }

 private:
  void emit(size_t n) {
    written_ += n;
    if (written_ > max_) throw Error::format("decompressed snapshot exceeds {} bytes", max_);
    write_all(out_fd_, buffer_.data(), n);
  }
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx_;
  int out_fd_;
  uint64_t max_;
  uint64_t written_ = 0;
  size_t last_ = 1;
  bool started_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace

void zstd_compress_file(const std::filesystem::path& from, const std::filesystem::path& to, int workers) {
  Fd in = with_context(fmt::format("open {}", from.string()), [&] { return open_read(from); });
  Fd out = with_context(fmt::format("create {}", to.string()), [&] { return open_write(to); });
  with_context(fmt::format("zstd compress {}", from.string()), [&] {
    std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
    if (!cctx) throw Error("zstd: out of memory");
    check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kSnapshotZstdLevel));
    check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1));
    set_workers(cctx.get(), workers);
    std::vector<uint8_t> in_buf(ZSTD_CStreamInSize() * 8);
    std::vector<uint8_t> out_buf(ZSTD_CStreamOutSize());
    for (;;) {
      const size_t n = read_some(in.get(), in_buf.data(), in_buf.size());
      const ZSTD_EndDirective mode = n == 0 ? ZSTD_e_end : ZSTD_e_continue;
      ZSTD_inBuffer input{in_buf.data(), n, 0};
      bool done = false;
      while (!done) {
        ZSTD_outBuffer output{out_buf.data(), out_buf.size(), 0};
        const size_t remaining = ZSTD_compressStream2(cctx.get(), &output, &input, mode);
        check(remaining);
        write_all(out.get(), out_buf.data(), output.pos);
        done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      }
      if (n == 0) break;
    }
    out.close_checked("close");
  });
}

std::vector<uint8_t> zstd_compress(std::span<const uint8_t> input, int workers) {
  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
  if (!cctx) throw Error("zstd: out of memory");
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kSnapshotZstdLevel));
  check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1));
  set_workers(cctx.get(), workers);
  std::vector<uint8_t> out(ZSTD_compressBound(input.size()));
  const size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), input.data(), input.size());
  check(n);
  out.resize(n);
  return out;
}

void zstd_decompress_to_file(std::span<const uint8_t> input, const std::filesystem::path& to, uint64_t max_output) {
  Fd out = open_write(to);
  BoundedDecompressor d(out.get(), max_output);
  d.feed(input.data(), input.size());
  d.finish();
  out.close_checked("close");
}

void zstd_decompress_file(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t max_output) {
  Fd in = with_context(fmt::format("open {}", from.string()), [&] { return open_read(from); });
  Fd out = with_context(fmt::format("create {}", to.string()), [&] { return open_write(to); });
  with_context(fmt::format("zstd decompress {}", from.string()), [&] {
    BoundedDecompressor d(out.get(), max_output);
    std::vector<uint8_t> buf(ZSTD_DStreamInSize());
    for (;;) {
      const size_t n = read_some(in.get(), buf.data(), buf.size());
      if (n == 0) break;
      d.feed(buf.data(), n);
    }
    d.finish();
    out.close_checked("close");
  });
}

}  // namespace lumadrift::agent::sync
