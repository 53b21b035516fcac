#include "agent-core/src/permission_store/persistent_grant_store.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/error.h"
#include "platform/sqlite/error.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::agent::permission_store {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS permission_grants ("
    "key TEXT PRIMARY KEY, tool TEXT NOT NULL, approved_at INTEGER NOT NULL)";

bool file_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

int64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::mutex g_slot_mutex;
PersistentGrantStore* g_slot = nullptr;

// What the files of a store look like on disk: the database and its write-ahead log. Any write, by
// this process or another, changes one of them.
using FileStamp = std::tuple<bool, int64_t, int64_t, int64_t, ino_t>;
FileStamp file_stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {false, 0, 0, 0, 0};
  return {true, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, st.st_ino};
}
std::pair<FileStamp, FileStamp> store_stamp(const fs::path& p) {
  return {file_stamp(p), file_stamp(fs::path(p.string() + "-wal"))};
}

// The keys last read from each store file with the stamp they were read at: a permission decision
// reads them for nearly every call, and opening the database costs far more than comparing stamps.
struct KeyCache {
  std::mutex mutex;
  std::optional<std::pair<FileStamp, FileStamp>> stamp;
  std::unordered_set<std::string> keys;
};
KeyCache& key_cache(const fs::path& p);

// Forgets the keys read from a store after this process wrote it: a file's time stamp is coarse, so
// two writes close together can leave the same stamp behind.
void forget_cached_keys(const fs::path& p) {
  KeyCache& cache = key_cache(p);
  std::lock_guard lock(cache.mutex);
  cache.stamp.reset();
}

KeyCache& key_cache(const fs::path& p) {
  static std::mutex guard;
  static auto* caches = new std::map<std::string, std::unique_ptr<KeyCache>>();  // never destroyed
  std::lock_guard lock(guard);
  auto& slot = (*caches)[p.string()];
  if (!slot) slot = std::make_unique<KeyCache>();
  return *slot;
}

}  // namespace

std::unique_ptr<sqlite::Connection> PersistentGrantStore::open_read_write() const {
  if (path_.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) throw Error(ec.message()).context(fmt::format("create {}", path_.parent_path().string()));
  }
  // Grants are the user's own: the file is created readable by its owner only.
  if (!file_exists(path_)) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  std::unique_ptr<sqlite::Connection> db;
  try {
    db = sqlite::Connection::open(path_.string());
  } catch (Error& e) {
    throw std::move(e.context(fmt::format("open {}", path_.string())));
  }
  db->exec(kCreateTable);
  return db;
}

std::unordered_set<std::string> PersistentGrantStore::read_keys() const {
  std::unordered_set<std::string> out;
  if (!file_exists(path_)) return out;
  std::unique_ptr<sqlite::Connection> db;
  try {
    sqlite::ConnectionOptions options;
    options.create = false;
    options.read_only = true;
    db = sqlite::Connection::open(path_.string(), options);
  } catch (Error& e) {
    throw std::move(e.context(fmt::format("open {} read-only", path_.string())));
  }
  try {
    auto st = db->prepare("SELECT key FROM permission_grants");
    while (st.step()) out.insert(st.get<std::string>(0));
  } catch (const sqlite::SqliteError& e) {
    if (std::string_view(e.message()).find("no such table") != std::string_view::npos) return {};
    throw Error(e.message()).context("query permission grants");
  }
  return out;
}

std::unordered_set<std::string> PersistentGrantStore::keys() const {
  KeyCache& cache = key_cache(path_);
  std::lock_guard lock(cache.mutex);
  const auto before = store_stamp(path_);
  if (cache.stamp == before) return cache.keys;
  auto fresh = read_keys();
  // Kept only when nothing wrote while it was read; otherwise the next call reads again.
  if (store_stamp(path_) == before) {
    cache.stamp = before;
    cache.keys = fresh;
  } else {
    cache.stamp.reset();
  }
  return fresh;
}

size_t PersistentGrantStore::count() const { return keys().size(); }

int64_t PersistentGrantStore::clear() const {
  if (!file_exists(path_)) return 0;
  auto db = open_read_write();
  const int64_t removed = db->execute("DELETE FROM permission_grants");
  forget_cached_keys(path_);
  return removed;
}

void PersistentGrantStore::record(const std::string& tool, const std::vector<std::string>& keys) const {
  if (keys.empty()) return;
  auto db = open_read_write();
  const int64_t now = now_millis();
  sqlite::Transaction tx(*db);
  int64_t largest = db->query_value<int64_t>("SELECT COALESCE(MAX(approved_at), 0) FROM permission_grants").value_or(0);
  int64_t stamp = std::max(now, largest + 1);
  for (const auto& key : keys) {
    db->execute(
        "INSERT INTO permission_grants (key, tool, approved_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET tool = excluded.tool, approved_at = excluded.approved_at",
        key, tool, stamp);
    ++stamp;
  }
  db->execute(
      "DELETE FROM permission_grants WHERE key NOT IN "
      "(SELECT key FROM permission_grants ORDER BY approved_at DESC, key DESC LIMIT ?1)",
      static_cast<int64_t>(kMaxGrants));
  tx.commit();
  forget_cached_keys(path_);
}

void init_persistent_grants(const fs::path& path) {
  std::lock_guard lock(g_slot_mutex);
  if (!g_slot) g_slot = new PersistentGrantStore(path);  // process-wide, never destroyed
}

const PersistentGrantStore* persistent_grants() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot;
}

}  // namespace lumadrift::agent::permission_store
