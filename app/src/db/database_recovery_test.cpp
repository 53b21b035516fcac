// Opening a store whose folder holds what it should not: another store's hot journal or log, a
// damaged device-local file, a file that cannot be written. Every byte that was there before the
// start is still there afterwards, in place or in the named copy.

#include "app/src/db/database_recovery.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/seed.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/startup/startup_failure_dialog.h"
#include "app/src/startup/startup_passes.h"
#include "app/src/startup/store_check.h"
#include "app/src/sync/testing/tiny_folder.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes in a form a failed comparison can print: their length and a digest.
std::string digest(const std::string& bytes) {
  return fmt::format("{} bytes, {:016x}", bytes.size(), std::hash<std::string>{}(bytes));
}
std::string digest_of(const fs::path& file) { return digest(bytes_of(file)); }

// Every file of the folder with its bytes' digest.
std::map<std::string, std::string> folder_bytes(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().filename().string()] = digest_of(e.path());
  }
  return files;
}

// The one file of the folder whose name begins with `prefix`.
fs::path only_file_starting(const fs::path& dir, const std::string& prefix) {
  fs::path found;
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) {
      found = e.path();
      ++n;
    }
  }
  EXPECT_EQ(n, 1) << prefix;
  return found;
}

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 0777;
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// A store of the program's own with `messages` messages, closed.
void make_store(const std::string& path, int messages) {
  const Database db = Database::open(path);
  db.main().execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 'now', 'now')");
  for (int i = 0; i < messages; ++i) {
    db.main().execute(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES (?, 'c', 'user', ?, 'now')",
        fmt::format("m{}", i), std::string(3000, static_cast<char>('a' + i % 26)));
  }
  db.main().close();
  db.local().close();
}

int64_t message_count(const Database& db) {
  return db.main().query_value<int64_t>("SELECT COUNT(*) FROM messages").value_or(-1);
}

// Another store in the middle of a large change, its journal copied out while it is hot.
std::string foreign_hot_journal(const fs::path& dir) {
  const std::string other = (dir / "other.db").string();
  sqlite3* db = nullptr;
  sqlite3_open(other.c_str(), &db);
  exec(db, "PRAGMA synchronous = OFF");
  exec(db, "CREATE TABLE t (x TEXT)");
  for (int i = 0; i < 60; ++i) exec(db, fmt::format("INSERT INTO t VALUES ('{}')", std::string(2000, 'q')));
  exec(db, "BEGIN");
  exec(db, "PRAGMA cache_size = 1");  // pages reach the file (and the journal) before the commit
  exec(db, "UPDATE t SET x = x || 'z'");
  std::string journal = bytes_of(other + "-journal");
  exec(db, "ROLLBACK");
  sqlite3_close(db);
  return journal;
}

TEST(DatabaseRecovery, AForeignHotJournalIsCopiedAsideAndDoesNotDamageTheStore) {
  testing::TempDbDir dir;
  make_store(dir.main_path(), 300);
  const std::string store = bytes_of(dir.main_path());
  const std::string journal = foreign_hot_journal(dir.path());
  ASSERT_GT(journal.size(), 512u);
  fs::remove(dir.path() / "other.db");
  std::ofstream(dir.main_path() + "-journal", std::ios::binary) << journal;

  std::vector<std::string> notices;
  DatabaseOptions options;
  options.notice = [&](const std::string& note) { notices.push_back(note); };
  const Database db = Database::open(dir.main_path(), options);
  EXPECT_EQ(message_count(db), 300);
  EXPECT_EQ(db.main().query_value<std::string>("PRAGMA quick_check"), "ok");
  db.main().close();
  db.local().close();

  // The store holds what it held (an opening writes its own marks, so its bytes are compared in
  // its copy); the journal lives on only in its copy, beside the store's, both private.
  EXPECT_FALSE(fs::exists(dir.main_path() + "-journal"));
  const fs::path store_copy = only_file_starting(dir.path(), "data.db.kept-");
  const fs::path journal_copy = only_file_starting(dir.path(), "data.db-journal.kept-");
  EXPECT_EQ(digest_of(store_copy), digest(store));
  EXPECT_EQ(digest_of(journal_copy), digest(journal));
  EXPECT_EQ(mode_of(store_copy), 0600u);
  EXPECT_EQ(mode_of(journal_copy), 0600u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("data.db-journal did not belong to data.db"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find(journal_copy.string()), std::string::npos);

  // The next start finds nothing to do and leaves the kept set alone.
  auto before = folder_bytes(dir.path());
  const Database again = Database::open(dir.main_path());
  EXPECT_EQ(message_count(again), 300);
  again.main().close();
  again.local().close();
  auto after = folder_bytes(dir.path());
  for (auto* files : {&before, &after}) {
    files->erase("data.db");
    files->erase("data.local.db");
  }
  EXPECT_EQ(after, before);
}

TEST(DatabaseRecovery, TheStoresOwnHotJournalIsRolledBackAndOneCopyIsKept) {
  testing::TempDbDir dir;
  make_store(dir.main_path(), 40);
  // A change of its own interrupted after its journal was written: the file as a crash leaves it.
  std::string journal, torn;
  {
    sqlite3* db = nullptr;
    sqlite3_open(dir.main_path().c_str(), &db);
    exec(db, "PRAGMA cache_size = 1");
    exec(db, "BEGIN");
    exec(db, "UPDATE messages SET content = 'changed'");
    journal = bytes_of(dir.main_path() + "-journal");
    torn = bytes_of(dir.main_path());
    exec(db, "ROLLBACK");
    sqlite3_close(db);
  }
  for (int start = 0; start < 2; ++start) {
    std::ofstream(dir.main_path(), std::ios::binary) << torn;
    std::ofstream(dir.main_path() + "-journal", std::ios::binary) << journal;
    const Database db = Database::open(dir.main_path());
    EXPECT_EQ(db.main().query_value<int64_t>("SELECT COUNT(*) FROM messages WHERE content = 'changed'"), 0);
    EXPECT_EQ(message_count(db), 40);
    db.main().close();
    db.local().close();
  }
  // One set of copies, the latest: the file as the crash left it and its journal.
  EXPECT_EQ(digest_of(only_file_starting(dir.path(), "data.db.recovery-")), digest(torn));
  EXPECT_EQ(digest_of(only_file_starting(dir.path(), "data.db-journal.recovery-")), digest(journal));
}

TEST(DatabaseRecovery, ALogBesideAStoreInRollbackModeIsSetAsideUnapplied) {
  testing::TempDbDir dir;
  make_store(dir.main_path(), 50);
  const std::string store = bytes_of(dir.main_path());
  std::string wal;
  {
    // Another store in write-ahead mode, its log copied while its writer holds it open.
    const std::string other = (dir.path() / "other.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(other.c_str(), &db);
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA wal_autocheckpoint = 0");
    exec(db, "CREATE TABLE t (x TEXT)");
    for (int i = 0; i < 20; ++i) exec(db, fmt::format("INSERT INTO t VALUES ('{}')", std::string(3000, 'w')));
    wal = bytes_of(other + "-wal");
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(other + suffix);
  }
  ASSERT_GT(wal.size(), 32u);
  std::ofstream(dir.main_path() + "-wal", std::ios::binary) << wal;

  const Database db = Database::open(dir.main_path());
  EXPECT_EQ(message_count(db), 50);
  EXPECT_EQ(db.main().query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), 0);
  db.main().close();
  db.local().close();
  EXPECT_FALSE(fs::exists(dir.main_path() + "-wal"));
  EXPECT_EQ(digest_of(only_file_starting(dir.path(), "data.db.kept-")), digest(store));
  EXPECT_EQ(digest_of(only_file_starting(dir.path(), "data.db-wal.kept-")), digest(wal));
}

TEST(DatabaseRecovery, ADamagedLocalFileIsNamedAndLeavesNoNewStoreBehind) {
  for (const bool with_store : {true, false}) {
    SCOPED_TRACE(with_store);
    testing::TempDbDir dir;
    if (with_store) make_store(dir.main_path(), 5);
    const fs::path local = dir.path() / "data.local.db";
    std::ofstream(local, std::ios::binary) << std::string(8192, '\x5a');
    const auto before = folder_bytes(dir.path());
    try {
      Database::open(dir.main_path());
      FAIL() << "opened";
    } catch (const DatabaseFileError& e) {
      EXPECT_EQ(e.file(), local);
      EXPECT_EQ(e.chain(), "file is not a database");
      const StartupFailure failure =
          database_failure("FATAL: Failed to initialize database: " + e.chain(), e, dir.path());
      const StartupFailureText text = startup_failure_text(failure);
      EXPECT_EQ(text.primary, "LumaDrift cannot open data.local.db");
      EXPECT_NE(text.secondary.find("move data.local.db together with data.local.db-journal if present"),
                std::string::npos)
          << text.secondary;
      EXPECT_NE(text.secondary.find("leave data.db where it is"), std::string::npos);
    }
    EXPECT_EQ(folder_bytes(dir.path()), before);
  }
}

// The file as a user cannot write it: its mode, and for root, which writes through modes, the
// immutable flag (lifted again at the end).
class Unwritable {
 public:
  explicit Unwritable(fs::path file) : file_(std::move(file)) {
    ::chmod(file_.c_str(), 0400);
    if (::geteuid() == 0) set_immutable(true);
  }
  ~Unwritable() {
    if (::geteuid() == 0) set_immutable(false);
    ::chmod(file_.c_str(), 0600);
  }
  bool holds() const {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }

 private:
  void set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
  fs::path file_;
};

TEST(DatabaseRecovery, AStoreThatCanBeReadButNotWrittenStopsWithAdviceForThatFile) {
  testing::TempDbDir dir;
  make_store(dir.main_path(), 3);
  // A new device-local file and an unseeded history: the opening's first writes.
  fs::remove(dir.path() / "data.local.db");
  const auto before = folder_bytes(dir.path());
  std::map<std::string, std::string> after;
  {
    Unwritable unwritable(dir.main_path());
    if (!unwritable.holds()) GTEST_SKIP() << "the file stays writable here";
    try {
      const Database db = Database::open(dir.main_path());
      // The opening may find nothing to write; the seeding of the start then does.
      db::seed_default_data(db);
      FAIL() << "wrote to a read-only store";
    } catch (const std::exception& e) {
      const StartupFailureText text = startup_failure_text(
          database_failure(std::string("FATAL: Failed to seed database: ") + e.what(), e, dir.path()));
      EXPECT_NE(text.secondary.find("data.db can be read but not written"), std::string::npos) << text.secondary;
      EXPECT_NE(text.secondary.find("Do not move or replace the file"), std::string::npos);
    }
    after = folder_bytes(dir.path());
  }
  after.erase("data.local.db");  // made by this start, holding only the device's own marks
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after.at("data.db"), before.at("data.db"));
}

// The background check after the start reads every page: a page damaged deep inside a table is
// found and named with what to do; a sound store says nothing.
TEST(DatabaseRecovery, TheCheckAfterTheStartFindsADamagedPageTheOpeningNeverRead) {
  testing::TempDbDir dir;
  make_store(dir.main_path(), 200);
  EXPECT_EQ(quick_check_file(dir.main_path()), "ok");
  EXPECT_EQ(store_check_finding(dir.main_path(), "ok"), "");
  {
    // A leaf page of the messages table overwritten.
    std::fstream file(dir.main_path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * 100 + 8);
    file << std::string(64, '\xff');
  }
  const std::string result = quick_check_file(dir.main_path());
  EXPECT_NE(result, "ok");
  const std::string finding = store_check_finding(dir.main_path(), result);
  EXPECT_TRUE(finding.starts_with("The check of data.db found damage: ")) << finding;
  EXPECT_NE(finding.find("keep a copy of data.db (with data.db-journal if present)"), std::string::npos);
}

TEST(DatabaseRecovery, AHotJournalThatCannotBeCopiedStopsTheOpeningBeforeSQLiteSeesIt) {
  testing::TinyFolder folder(uint64_t{1} << 20);
  if (!folder.available()) GTEST_SKIP() << "no user namespaces here";
  testing::TempDbDir source;
  make_store(source.main_path(), 150);  // larger than the room left once it is in the folder
  const std::string path = (folder.path() / "data.db").string();
  fs::copy_file(source.main_path(), path);
  std::ofstream(path + "-journal", std::ios::binary) << foreign_hot_journal(source.path());
  // What space is left is filled: a copy cannot fit.
  std::ofstream(folder.path() / "filler", std::ios::binary) << std::string(4 << 20, 'f');
  const auto before = folder_bytes(folder.path());
  try {
    Database::open(path);
    FAIL() << "opened";
  } catch (const DatabaseFileError& e) {
    EXPECT_NE(e.chain().find("could not be copied aside first"), std::string::npos) << e.chain();
    EXPECT_NE(e.chain().find("No space left on device"), std::string::npos) << e.chain();
  }
  EXPECT_EQ(folder_bytes(folder.path()), before);
}

}  // namespace
}  // namespace lumadrift::app
