/*
 * Detects rollback journals and logs that SQLite would act on, and does the file work around an
 * opening: copy, check, then clean up or put back. copy_aside picks its files through
 * hot_companions and has to run before SQLite first reads the database, since that read may
 * already change it. The RecoveryCopy it returns is the only state carried between the steps:
 * drop_earlier_copies, keep_for_user and restore_from_copy all work from its paths. Both copying
 * and restoring go through copy_file_private, so a target name never shows a half-written file.
 */
#include "app/src/db/database_recovery.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;

// Appends to the whole name instead of replacing the extension, as SQLite does: "data.db" with
// "-wal" gives "data.db-wal".
fs::path with_suffix(const fs::path& file, std::string_view suffix) {
  return fs::path(file.string() + std::string(suffix));
}

// SQLite's unix locking takes its write ("reserved") lock on this byte of the file.
constexpr off_t kReservedByte = 0x40000001;

// F_GETLK only asks whether a lock could be placed and takes none. It does not report locks held
// by this same process, and closing any descriptor of a file drops the process's own POSIX locks
// on it, so call this before this process has the file open in SQLite.
bool another_writer_holds(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kReservedByte;
  lock.l_len = 1;
  // The kernel sets l_type to F_UNLCK when nothing conflicts; otherwise it describes the
  // conflicting lock.
  const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// The size of the file, or -1 when it is not a regular file.
int64_t regular_size(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Looks at the first eight bytes, not just one: that is where a journal's magic lies, and SQLite
// zeroes the header to retire a journal it leaves in place. An empty or unreadable file gives
// false.
bool first_byte_nonzero(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[8] = {};
  const ssize_t n = ::read(fd, header, sizeof header);
  ::close(fd);
  for (ssize_t i = 0; i < n; ++i) {
    if (header[i] != 0) return true;
  }
  return false;
}

[[noreturn]] void throw_errno(std::string_view what, const fs::path& path, int err) {
  throw Error::format("{} {}: {}", what, path.string(), std::strerror(err));
}

// Copies `from` to `to` through "<to>.partial": written, flushed, renamed; mode 0600.
void copy_file_private(const fs::path& from, const fs::path& to) {
  const fs::path partial = with_suffix(to, ".partial");
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw_errno("Cannot read", from, errno);
  const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(in);
    throw_errno("Cannot write", partial, err);
  }
  char buffer[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // write may take fewer bytes than asked: if 4096 of 65536 are taken, the next round starts at
    // offset 4096. An EINTR leaves both done and err as they were, so the same piece is tried
    // again.
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno != EINTR) err = errno;
        continue;
      }
      done += w;
    }
    if (err != 0) break;
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (err == 0 && ::fsync(out) != 0) err = errno;
  ::close(in);
  // A failed close can report a lost write, so it also prevents the rename; an earlier error is
  // kept as the one to report.
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(partial.c_str(), to.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(partial.c_str());
    throw_errno("Cannot copy to", to, err);
  }
}

// A name for the set that no file has yet: the stamp, then "-2", "-3", ... if it is taken.
std::string free_tag(const fs::path& file, const std::vector<std::string>& suffixes, const std::string& stamp) {
  for (int n = 1;; ++n) {
    std::string tag = n == 1 ? stamp : fmt::format("{}-{}", stamp, n);
    bool taken = fs::exists(with_suffix(file, ".recovery-" + tag)) || fs::exists(with_suffix(file, ".kept-" + tag));
    for (const auto& s : suffixes) taken = taken || fs::exists(with_suffix(file, s + ".recovery-" + tag));
    if (!taken) return tag;
  }
}

// Makes renames in the folder durable, as far as possible: failures are ignored. A bare file name
// has an empty parent path, which stands for the current folder.
void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::vector<std::string> present_companions(const fs::path& file) {
  std::vector<std::string> present;
  for (const char* suffix : kCompanionSuffixes) {
    if (regular_size(with_suffix(file, suffix)) >= 0) present.emplace_back(suffix);
  }
  return present;
}

std::vector<std::string> hot_companions(const fs::path& file) {
  std::vector<std::string> hot;
  const fs::path journal = with_suffix(file, "-journal");
  if (regular_size(journal) > 0 && first_byte_nonzero(journal) && !another_writer_holds(file)) {
    hot.emplace_back("-journal");
  }
  // A "-shm" is only an index of the log, so it is listed with a non-empty log and never alone.
  if (regular_size(with_suffix(file, "-wal")) > 0) {
    hot.emplace_back("-wal");
    if (regular_size(with_suffix(file, "-shm")) >= 0) hot.emplace_back("-shm");
  }
  return hot;
}

bool wal_cannot_be_its_own(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[20] = {};
  const ssize_t n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  // The 16 compared bytes are the 15 characters and their terminating zero. A file shorter than 20
  // bytes gives false.
  return n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0 &&
         header[18] == 1 && header[19] == 1;
}

std::string recovery_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

std::optional<RecoveryCopy> copy_aside(const fs::path& file, const std::string& stamp) {
  const std::vector<std::string> hot = hot_companions(file);
  if (hot.empty()) return std::nullopt;
  RecoveryCopy copy;
  copy.file = file;
  copy.companions = hot;
  copy.file_existed = regular_size(file) >= 0;
  const std::string tag = free_tag(file, hot, stamp);
  try {
    // The file goes first because restore_from_copy takes copies.front() as the database.
    if (copy.file_existed) {
      const fs::path to = with_suffix(file, ".recovery-" + tag);
      copy_file_private(file, to);
      copy.copies.push_back(to);
    }
    for (const auto& suffix : hot) {
      const fs::path to = with_suffix(file, suffix + ".recovery-" + tag);
      copy_file_private(with_suffix(file, suffix), to);
      copy.copies.push_back(to);
    }
  } catch (...) {
    // The error_code overload keeps a failed cleanup from throwing in place of the copy's own
    // error.
    std::error_code ignored;
    for (const auto& made : copy.copies) fs::remove(made, ignored);
    throw;
  }
  sync_folder(file.parent_path());
  return copy;
}

void drop_earlier_copies(const RecoveryCopy& copy) {
  const fs::path dir = copy.file.parent_path().empty() ? fs::path(".") : copy.file.parent_path();
  const std::string name = copy.file.filename().string();
  std::vector<std::string> prefixes{name + ".recovery-"};
  for (const char* suffix : kCompanionSuffixes) prefixes.push_back(name + suffix + ".recovery-");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& path = entry.path();
    bool ours = false;
    for (const auto& made : copy.copies) ours = ours || made == path;
    if (ours) continue;
    const std::string other = path.filename().string();
    for (const auto& prefix : prefixes) {
      // The prefix also matches a leftover such as "data.db.recovery-<stamp>.partial", but no
      // ".kept-" name.
      if (other.starts_with(prefix)) {
        std::error_code ignored;
        fs::remove(path, ignored);
        break;
      }
    }
  }
}

void keep_for_user(RecoveryCopy& copy) {
  for (auto& made : copy.copies) {
    std::string name = made.string();
    // Searches from the end, so the same text earlier in the path is left alone. An entry changes
    // only if its rename succeeded, so the list keeps naming files as they are on disk.
    const size_t at = name.rfind(".recovery-");
    if (at == std::string::npos) continue;
    name.replace(at, std::strlen(".recovery-"), ".kept-");
    if (::rename(made.c_str(), name.c_str()) == 0) made = name;
  }
  sync_folder(copy.file.parent_path());
}

void restore_from_copy(const RecoveryCopy& copy) {
  // Companions go before the file returns; otherwise a crash in between could leave the restored
  // file beside a journal that SQLite would apply to it. A failed removal throws before the file
  // is touched.
  for (const char* suffix : kCompanionSuffixes) {
    const fs::path companion = with_suffix(copy.file, suffix);
    if (::unlink(companion.c_str()) != 0 && errno != ENOENT) throw_errno("Cannot remove", companion, errno);
  }
  // Without an original, copies.front() would be a companion, so this case must return before the
  // copy below.
  if (!copy.file_existed) {
    if (::unlink(copy.file.c_str()) != 0 && errno != ENOENT) throw_errno("Cannot remove", copy.file, errno);
    return;
  }
  // The copy keeps its name: it stays the user's evidence. The file comes back through a temporary.
  copy_file_private(copy.copies.front(), copy.file);
  sync_folder(copy.file.parent_path());
}

std::string quick_check_file(const fs::path& file) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error and is not created empty.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string result;
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      // Only the first row is read: it is "ok" for a sound file, otherwise the first problem. The
      // text is copied into result before finalize, which frees it.
      if (rc == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      } else {
        result = sqlite3_errmsg(db);
      }
      sqlite3_finalize(stmt);
    } else {
      result = sqlite3_errmsg(db);
    }
  } else {
    result = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  // A failed open usually still yields a handle that must be closed; closing null does nothing.
  sqlite3_close_v2(db);
  return result;
}

DatabaseFileError::DatabaseFileError(const Error& cause, fs::path file) : Error(cause), file_(std::move(file)) {}

// Keeps only the what() text of the cause, while the overload above copies the Error itself.
DatabaseFileError::DatabaseFileError(const std::exception& cause, fs::path file)
    : Error(cause.what()), file_(std::move(file)) {}

}  // namespace lumadrift::app
