/*
 * Wraps POSIX file calls so that failures become exceptions and descriptors and mappings are
 * released by their owners. The open functions return an Fd, whose raw descriptor goes to
 * write_all and read_some; sync_and_close ends a write that must be on disk. MappedFile reads a
 * whole file without such a loop.
 */
#include "agent-core/src/sync/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent::sync {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void Fd::close_checked(const char* what) {
  // The descriptor is given up before the close, so the destructor does not close the same number
  // again if this throws.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw Error::format("{}: {}", what, std::strerror(errno));
}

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

void write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(std::strerror(errno));
    }
    // A write may take only part of the bytes: if 4096 of 10000 go out, the next round offers the
    // remaining 5904.
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

// May return fewer bytes than asked for before the end of the file, so callers loop until it gives
// 0.
size_t read_some(int fd, std::span<uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw Error(std::strerror(errno));
  }
}

void sync_and_close(Fd& fd) {
  // If this throws, the descriptor stays open and the Fd's destructor closes it.
  if (::fsync(fd.get()) != 0) throw Error(std::strerror(errno));
  fd.close_checked("close");
}

MappedFile::MappedFile(const std::filesystem::path& path) {
  // The descriptor closes when the constructor ends; the mapping stays valid without it.
  const Fd fd = open_read(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(std::strerror(errno));
  if (st.st_size == 0) return;  // mmap refuses a zero length
  void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) throw Error(std::strerror(errno));
  data_ = data;
  size_ = static_cast<size_t>(st.st_size);
  // Read once, front to back: read ahead of the pass, and let the pages go behind it.
  (void)::madvise(data_, size_, MADV_SEQUENTIAL);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

bool exists_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Folders that already exist are no error.
void provision_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("provision staging dir {}", dir.string()));
}

}  // namespace lumadrift::agent::sync
