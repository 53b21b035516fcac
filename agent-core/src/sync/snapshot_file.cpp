#include "agent-core/src/sync/snapshot_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "platform/base/percent_encoding.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::agent::sync {

void harden_connection(sqlite::Connection& conn) {
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

std::unique_ptr<sqlite::Connection> open_snapshot_readonly(const std::filesystem::path& path) {
  sqlite::ConnectionOptions options;
  options.read_only = true;
  options.create = false;
  options.busy_timeout = std::chrono::milliseconds(0);
  options.statement_cache_capacity = 0;
  auto conn = sqlite::Connection::open(path.string(), options);
  harden_connection(*conn);
  return conn;
}

std::string file_uri(const std::filesystem::path& path, std::string_view query) {
  std::string text = std::filesystem::absolute(path).string();
  // Without URI names compiled in, the "file:" text would name a new, empty file: the plain path is
  // used instead, without the parameters.
  if (!sqlite3_compileoption_used("USE_URI")) return text;
  std::string out = "file:";
  out += percent_encode(text, "/-_.~");
  out += '?';
  out += query;
  return out;
}

// Without URI names the plain path is attached read-write, but nothing in the merge writes to it.
std::string readonly_uri(const std::filesystem::path& path) { return file_uri(path, "mode=ro"); }

bool clear_wal_mode(std::span<uint8_t> header) {
  if (header.size() < 20 || std::memcmp(header.data(), "SQLite format 3\0", 16) != 0) return false;
  if (header[18] != 2 && header[19] != 2) return false;
  header[18] = 1;
  header[19] = 1;
  return true;
}

void clear_wal_mode(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  uint8_t header[20];
  if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && clear_wal_mode(header)) {
    if (::pwrite(fd, header + 18, 2, 18) != 2) {
      // Left as it was: the read-only open then needs the shared-memory file and may fail, which
      // the pass reports.
    }
  }
  ::close(fd);
}

}  // namespace lumadrift::agent::sync
