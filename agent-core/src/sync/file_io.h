#pragma once
// Plain descriptor I/O for snapshot files: an owning descriptor, reads and writes that retry when a
// signal interrupts them, and a read-only mapping for one pass over a whole file. Errors are thrown
// as Error with the system's message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

namespace lumadrift::agent::sync {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a full disk noticed late) is reported.
  void close_checked(const char* what);

 private:
  int fd_;
};

Fd open_read(const std::filesystem::path& path);
// Created or truncated, 0666 before the process mask.
Fd open_write(const std::filesystem::path& path);
void write_all(int fd, std::span<const uint8_t> bytes);
// Up to `out.size()` bytes; 0 at the end of the file.
size_t read_some(int fd, std::span<uint8_t> out);
// Flushes the file to disk, then closes it, reporting either failure.
void sync_and_close(Fd& fd);

// Whether the path exists, false when that cannot be told; a removal whose failure is ignored (a
// scratch file the staging sweep will find); the staging folder and its parents, made when missing.
bool exists_quietly(const std::filesystem::path& path);
void remove_quietly(const std::filesystem::path& path);
void provision_dir(const std::filesystem::path& dir);

// A whole file mapped read-only, for reading it once from start to end without copying it out of the
// page cache. The file must not be truncated while mapped: meant for this process's own scratch files.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // Empty for an empty file.
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace lumadrift::agent::sync
