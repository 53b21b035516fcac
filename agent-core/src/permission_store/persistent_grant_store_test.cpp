#include "agent-core/src/permission_store/persistent_grant_store.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lumadrift::agent::permission_store {
namespace {

namespace fs = std::filesystem;

class GrantStore : public ::testing::Test {
 protected:
  GrantStore() {
    std::string tmpl = (fs::temp_directory_path() / "ld-grants-XXXXXX").string();
    dir = fs::path(::mkdtemp(tmpl.data()));
  }
  ~GrantStore() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<std::pair<std::string, int64_t>> rows() {
    auto db = sqlite::Connection::open(path().string());
    auto st = db->prepare("SELECT key, approved_at FROM permission_grants ORDER BY approved_at");
    std::vector<std::pair<std::string, int64_t>> out;
    while (st.step()) out.emplace_back(st.get<std::string>(0), st.get<int64_t>(1));
    return out;
  }
  fs::path path() const { return dir / "nested" / "permission_grants.db"; }
  fs::path dir;
};

TEST_F(GrantStore, FreshInstallationCreatesNothing) {
  PersistentGrantStore store(path());
  EXPECT_TRUE(store.keys().empty());
  EXPECT_EQ(store.clear(), 0);
  EXPECT_FALSE(fs::exists(path()));
  store.record("bash", {});
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(GrantStore, RecordedKeysAreNewestLastWithConsecutiveStampsAndAPrivateFile) {
  PersistentGrantStore store(path());
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("k" + std::to_string(i));
  store.record("bash", ten);
  auto r = rows();
  ASSERT_EQ(r.size(), 10u);
  for (size_t i = 1; i < r.size(); ++i) {
    EXPECT_EQ(r[i].second, r[i - 1].second + 1);
    EXPECT_EQ(r[i].first, ten[i]);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(GrantStore, ReRecordingAKeyMakesItNewest) {
  PersistentGrantStore store(path());
  store.record("bash", {"A"});
  store.record("bash", {"B"});
  store.record("edit", {"A"});
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.back().first, "A");
  auto db = sqlite::Connection::open(path().string());
  EXPECT_EQ(db->query_value<std::string>("SELECT tool FROM permission_grants WHERE key = 'A'"), "edit");
}

TEST_F(GrantStore, StampsIncreaseWhenTheClockWentBack) {
  PersistentGrantStore store(path());
  store.record("bash", {"A"});
  const int64_t future = rows().back().second + 3'600'000;
  sqlite::Connection::open(path().string())->execute("UPDATE permission_grants SET approved_at = ?1", future);
  store.record("bash", {"B"});
  EXPECT_EQ(rows().back(), (std::pair<std::string, int64_t>{"B", future + 1}));
}

TEST_F(GrantStore, KeepsTheNewest512) {
  PersistentGrantStore store(path());
  for (int i = 0; i < 513; ++i) store.record("bash", {"key" + std::to_string(i)});
  auto keys = store.keys();
  EXPECT_EQ(keys.size(), 512u);
  EXPECT_FALSE(keys.count("key0"));
  EXPECT_TRUE(keys.count("key512"));
}

TEST_F(GrantStore, DroppedTableReadsEmptyAndIsRepaired) {
  PersistentGrantStore store(path());
  store.record("bash", {"A"});
  sqlite::Connection::open(path().string())->exec("DROP TABLE permission_grants");
  EXPECT_TRUE(store.keys().empty());
  store.record("bash", {"B"});
  EXPECT_EQ(store.keys(), (std::unordered_set<std::string>{"B"}));
  EXPECT_EQ(store.clear(), 1);
  EXPECT_EQ(store.count(), 0u);
}

// Reads are served from memory until the file changes: a write through any store object of the
// path, or by another writer, is seen at the next read.
TEST_F(GrantStore, ReadsFollowEveryWriter) {
  PersistentGrantStore reader(path());
  PersistentGrantStore writer(path());
  writer.record("bash", {"A"});
  EXPECT_EQ(reader.keys(), (std::unordered_set<std::string>{"A"}));
  writer.record("bash", {"B"});
  EXPECT_EQ(reader.keys(), (std::unordered_set<std::string>{"A", "B"}));
  EXPECT_EQ(writer.clear(), 2);
  EXPECT_TRUE(reader.keys().empty());

  // Another program's write: file time stamps are coarse, so it comes a little later.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sqlite::Connection::open(path().string())
      ->exec("INSERT INTO permission_grants (key, tool, approved_at) VALUES ('C', 'bash', 1)");
  EXPECT_EQ(reader.keys(), (std::unordered_set<std::string>{"C"}));
}

}  // namespace
}  // namespace lumadrift::agent::permission_store
