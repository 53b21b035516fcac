#pragma once
// Plain descriptor I/O for snapshot files: an owning descriptor, and reads and writes that retry when
// a signal interrupts them. Errors are thrown as Error with the system's message.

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

}  // namespace lumadrift::agent::sync
