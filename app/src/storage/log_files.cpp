#include "app/src/storage/log_files.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/log/file_hold.h"
#include "platform/log/logger.h"
#include "platform/mcp/server_log.h"

namespace lumadrift::app::commands {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throw_errno(int err) { throw Error(std::generic_category().message(err)); }

bool is_log_name(const std::string& name) {
  return utf8::is_valid(name) && (name.rfind("lumadrift-backend", 0) == 0 || name.rfind("lumadrift-frontend", 0) == 0);
}

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<LogFileEntry> list_log_files(const fs::path& dir) {
  std::vector<LogFileEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw Error(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw Error(ec.message());
    const fs::path& path = it->path();
    struct stat st;
    // The entry itself, not what a link points at: trimming and retention never reach through a link.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!is_log_name(path.filename().string())) continue;
    out.push_back({path, static_cast<uint64_t>(st.st_size), mtime_of(st)});
  }
  if (ec) throw Error(ec.message());
  return out;
}

namespace {

// Whether a line carries text an MCP server wrote (its standard error, its log messages): the
// target follows the time, the level and the thread near the start of the line.
bool is_server_line(std::string_view start) {
  static const std::string mark = " " + std::string(mcp::kServerOutputTarget) + ": ";
  return start.substr(0, 512).find(mark) != std::string_view::npos;
}

// Calls `piece(bytes, server)` for the first `size` bytes of the file, piece by piece in order, each
// piece within one line and marked with its line's kind. Memory stays bounded by the read size,
// whatever the length of a line.
template <class Piece>
void scan_lines(int fd, uint64_t size, Piece piece) {
  constexpr size_t kRead = size_t{1} << 20;
  constexpr size_t kLookahead = 4096;  // a line is judged by its start
  std::string window;
  std::optional<bool> continuing;  // the kind of a line whose start was passed on already
  uint64_t offset = 0;
  while (true) {
    const bool at_end = offset >= size;
    if (!at_end) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kRead, size - offset));
      const size_t had = window.size();
      window.resize(had + want);
      size_t got = 0;
      while (got < want) {
        ssize_t n = ::pread(fd, window.data() + had + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno(errno);
        if (n == 0) throw Error("failed to fill whole buffer");
        got += static_cast<size_t>(n);
      }
      offset += want;
    }
    std::string_view rest(window);
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      if (continuing) {
        const size_t n = nl == std::string_view::npos ? rest.size() : nl + 1;
        piece(rest.substr(0, n), *continuing);
        rest.remove_prefix(n);
        if (nl != std::string_view::npos) continuing.reset();
        continue;
      }
      if (nl == std::string_view::npos && !at_end && rest.size() < kLookahead) break;  // judged once more arrives
      const size_t n = nl == std::string_view::npos ? rest.size() : nl + 1;
      const bool server = is_server_line(rest.substr(0, n));
      piece(rest.substr(0, n), server);
      rest.remove_prefix(n);
      if (nl == std::string_view::npos) continuing = server;
    }
    window.erase(0, window.size() - rest.size());
    if (at_end) return;
  }
}

// Cuts one file to `keep` bytes, reading it at its size at this moment. The program's own lines
// are kept before a server's: what is cut is the oldest server lines first, then the oldest of the
// program's own, so a flood of a server's output never pushes the program's lines out. Runs while
// the logger cannot write, so no line appended after the folder was listed is lost. Returns the
// size before the cut, or nullopt when the file is (no longer) above the threshold.
std::optional<uint64_t> trim_file(const fs::path& path, uint64_t keep) {
  Fd fd{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.fd < 0) throw_errno(errno);
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) throw_errno(errno);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size <= kTrimThresholdBytes || size <= keep) return std::nullopt;
  uint64_t own = 0, servers = 0;
  scan_lines(fd.fd, size, [&](std::string_view bytes, bool server) { (server ? servers : own) += bytes.size(); });
  const uint64_t own_kept = std::min(own, keep);
  const uint64_t servers_kept = std::min(servers, keep - own_kept);
  uint64_t skip_own = own - own_kept, skip_servers = servers - servers_kept;
  std::string kept;
  kept.reserve(static_cast<size_t>(own_kept + servers_kept));
  scan_lines(fd.fd, size, [&](std::string_view bytes, bool server) {
    uint64_t& skip = server ? skip_servers : skip_own;
    const uint64_t dropped = std::min<uint64_t>(skip, bytes.size());
    skip -= dropped;
    kept.append(bytes.substr(static_cast<size_t>(dropped)));
  });
  size_t put = 0;
  while (put < kept.size()) {
    ssize_t n = ::pwrite(fd.fd, kept.data() + put, kept.size() - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno(n < 0 ? errno : EIO);
    put += static_cast<size_t>(n);
  }
  if (::ftruncate(fd.fd, static_cast<off_t>(kept.size())) != 0) throw_errno(errno);
  return size;
}

}  // namespace

uint64_t trim_oversized_files_with(const fs::path& dir, uint64_t keep) {
  uint64_t removed = 0;
  for (const LogFileEntry& file : list_log_files(dir)) {
    if (file.size <= kTrimThresholdBytes || file.size <= keep) continue;
    std::optional<uint64_t> before;
    log::with_log_files_held([&] { before = trim_file(file.path, keep); });
    if (!before) continue;
    removed += *before - keep;
    LD_LOG_WARN("Log trim: {} shrunk from {} to {} bytes", log::quote_for_log(file.path.string()), *before, keep);
  }
  return removed;
}

uint64_t trim_oversized_files(const fs::path& dir) { return trim_oversized_files_with(dir, kTrimKeepBytes); }

uint64_t enforce_log_retention(const fs::path& dir, uint64_t limit_bytes, std::chrono::system_clock::time_point now) {
  std::vector<LogFileEntry> files = list_log_files(dir);
  uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  if (limit_bytes == 0 || total <= limit_bytes) return 0;

  std::vector<LogFileEntry> candidates;
  for (const auto& f : files) {
    // Files modified within the last day (or in the future) are never deleted: today's file is one.
    if (f.modified <= now && std::chrono::duration_cast<std::chrono::seconds>(now - f.modified) >= kRetentionMinAge) {
      candidates.push_back(f);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const LogFileEntry& a, const LogFileEntry& b) { return a.modified < b.modified; });

  uint64_t excess = total - limit_bytes;
  uint64_t freed = 0;
  for (const auto& f : candidates) {
    if (excess == 0) break;
    if (::unlink(f.path.c_str()) == 0) {
      freed += f.size;
      excess = f.size >= excess ? 0 : excess - f.size;
      LD_LOG_INFO("Log retention removed {}", log::quote_for_log(f.path.string()));
    } else {
      LD_LOG_WARN("Log retention failed to remove {}: {}", log::quote_for_log(f.path.string()),
                  std::generic_category().message(errno));
    }
  }
  return freed;
}

}  // namespace lumadrift::app::commands
