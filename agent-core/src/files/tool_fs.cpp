#include "agent-core/src/files/tool_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <streambuf>

#include "agent-core/src/files/link_free.h"
#include "agent-core/src/walker/walk.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::tools {
namespace fs = std::filesystem;

IoError IoError::from_errno(int code) {
  return IoError(code, fmt::format("{} (os error {})", std::strerror(code), code));
}

fs::path below_folder(const fs::path& path, const fs::path& folder) {
  const std::string& p = path.native();
  std::string f = folder.native();
  if (f.empty()) return {};
  if (f.back() != '/') f += '/';
  if (p.size() > f.size() && p.compare(0, f.size(), f) == 0) return fs::path(p.substr(f.size()));
  fs::path rel = path.lexically_relative(folder);
  if (rel.empty() || *rel.begin() == "..") return {};
  return rel;
}

std::optional<size_t> invalid_utf8_offset(std::string_view s) {
  const size_t at = utf8::first_invalid(s);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

namespace {

// A stream over an open descriptor through one buffer of its own: reading a window of a file costs
// the buffer, whatever the file's size. A failed read throws its IoError out of the stream's read
// (badbit is in the stream's exception mask), as a whole-file read would fail, instead of looking
// like the end of the file.
class DescriptorBuf final : public std::streambuf {
 public:
  explicit DescriptorBuf(UniqueFd fd) : fd_(std::move(fd)), buffer_(1 << 16) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw IoError::from_errno(errno);
      if (n == 0) return traits_type::eof();
      setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
      return traits_type::to_int_type(*gptr());
    }
  }

  // A large read past what is buffered goes straight into the caller's memory, not through the
  // buffer and a copy.
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
    if (done > 0) {  // before the first read there is no buffer to copy from
      std::memcpy(out, gptr(), static_cast<size_t>(done));
      gbump(static_cast<int>(done));
    }
    while (done < count && count - done >= static_cast<std::streamsize>(buffer_.size())) {
      const ssize_t n = ::read(fd_.get(), out + done, static_cast<size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw IoError::from_errno(errno);
      if (n == 0) return done;
      done += n;
    }
    if (done < count) done += std::streambuf::xsgetn(out + done, count - done);
    return done;
  }

 private:
  UniqueFd fd_;
  std::vector<char> buffer_;
};

class DescriptorStream final : public std::istream {
 public:
  explicit DescriptorStream(UniqueFd fd) : std::istream(nullptr), buf_(std::move(fd)) {
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
  }

 private:
  DescriptorBuf buf_;
};

}  // namespace

std::unique_ptr<std::istream> StdFs::open(const fs::path& path) const {
  return std::make_unique<DescriptorStream>(open_regular_for_read(path));
}

std::string StdFs::read(const fs::path& path) const {
  UniqueFd fd = open_regular_for_read(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw IoError::from_errno(errno);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError::from_errno(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> Fs::read_at_most(const fs::path& path, uint64_t max_len) const {
  try {
    if (metadata(path).len > max_len) return std::nullopt;
  } catch (const Error&) {  // the read reports what is wrong
  }
  return read(path);
}

std::optional<std::string> StdFs::read_at_most(const fs::path& path, uint64_t max_len) const {
  std::string buffer;
  const std::optional<std::string_view> bytes = read_into(path, max_len, buffer);
  if (!bytes) return std::nullopt;
  buffer.resize(bytes->size());
  return buffer;
}

std::optional<std::string_view> Fs::read_into(const fs::path& path, uint64_t max_len, std::string& buffer) const {
  std::optional<std::string> data = read_at_most(path, max_len);
  if (!data) return std::nullopt;
  buffer = std::move(*data);
  return std::string_view(buffer);
}

std::optional<std::string_view> StdFs::read_into(const fs::path& path, uint64_t max_len, std::string& buffer) const {
  struct stat st {};
  UniqueFd fd = open_regular_for_read(path, &st);
  if (static_cast<uint64_t>(st.st_size) > max_len) return std::nullopt;
  // Room for one byte more than the size, so the read that meets the end needs no second buffer.
  // Never more than one byte past the limit: a file that grew meanwhile, or one that reports no size
  // and never ends (/proc/<pid>/pagemap), counts as over the limit instead of filling the memory.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(max_len, (uint64_t{1} << 40))) + 1;
  const size_t room = static_cast<size_t>(st.st_size) + 1;
  if (buffer.size() < room) buffer.resize(std::max(room, std::min(most, buffer.size() * 2)));
  size_t got = 0;
  for (;;) {
    if (got == buffer.size()) {
      if (got >= most) return std::nullopt;
      buffer.resize(std::min(most, std::max<size_t>(buffer.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError::from_errno(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > max_len) return std::nullopt;
  return std::string_view(buffer.data(), got);
}

void StdFs::write(const fs::path& path, std::string_view bytes) const {
  replace_file_link_free(path, [&](int fd) { write_all(fd, bytes.data(), bytes.size()); });
}

void StdFs::set_executable(const fs::path& path) const {
  UniqueFd fd = open_regular_for_read(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw IoError::from_errno(errno);
  if (::fchmod(fd.get(), (st.st_mode & 07777) | 0755) != 0) throw IoError::from_errno(errno);
}

void StdFs::create_dir_all(const fs::path& path) const { create_dirs_link_free(path); }

void StdFs::remove_file(const fs::path& path) const {
  UniqueFd dir = open_link_free(path.parent_path(), O_PATH | O_DIRECTORY);
  if (::unlinkat(dir.get(), path.filename().c_str(), 0) != 0) throw IoError::from_errno(errno);
}

FsMetadata StdFs::metadata(const fs::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw IoError::from_errno(errno);
  FsMetadata m;
  m.len = static_cast<uint64_t>(st.st_size);
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_file = S_ISREG(st.st_mode);
  m.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return m;
}

bool StdFs::exists(const fs::path& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

fs::path StdFs::canonicalize(const fs::path& path) const {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) throw IoError::from_errno(errno);
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

void Fs::walk_each(const fs::path& root, const WalkFilters& filters, const std::function<bool(fs::path)>& visit) const {
  for (fs::path& p : walk(root, filters))
    if (!visit(std::move(p))) return;
}

std::vector<fs::path> StdFs::walk(const fs::path& root, const WalkFilters& filters) const {
  std::vector<fs::path> out;
  if (filters.limit && *filters.limit == 0) return out;
  walk_each(root, filters, [&](fs::path p) {
    out.push_back(std::move(p));
    return !(filters.limit && out.size() >= *filters.limit);
  });
  return out;
}

void StdFs::walk_each(const fs::path& root, const WalkFilters& filters,
                      const std::function<bool(fs::path)>& visit) const {
  walker::WalkOptions options;
  options.max_depth = filters.max_depth;
  options.globs = filters.globs;
  options.types = filters.types;
  options.cancel = filters.cancel;
  // The checked folder itself, opened link-free; the walk goes on from its descriptor. A file as
  // the root is the walker's to list; a root that became a link or vanished lists nothing.
  UniqueFd root_fd;
  if (root.is_absolute()) {
    try {
      root_fd = open_link_free(root, O_RDONLY | O_DIRECTORY);
    } catch (const IoError& e) {
      if (e.code() != ENOTDIR) return;
    }
  }
  options.root_fd = root_fd.get();
  try {
    walker::walk(root, options, visit);
  } catch (const walker::WalkError& e) {
    throw IoError(0, e.message());
  }
}

}  // namespace lumadrift::agent::tools
