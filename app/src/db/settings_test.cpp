/*
 * Checks the settings store by writing through set_setting and comparing what get_setting returns
 * with what the table row holds. The two differ for the reader-service key, which is why the
 * fixture also reads rows with its own SQL. The cases cover plain keys, the search engine choice
 * with its time zone fallback, and the secret with and without a working keychain.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/src/db/config_store_test_support.h"
#include "app/src/db/secrets.h"
#include "app/src/db/settings.h"

namespace lumadrift::app {
namespace {

using testing::expect_error;

class SettingsStoreTest : public testing::SecretsTest {
 protected:
  // Bypasses get_setting, so a sealed value shows as its ciphertext; nullopt means there is no
  // row.
  std::optional<std::string> stored(const std::string& key) {
    return db.main().query_value<std::string>("SELECT value FROM settings WHERE key = ?", key);
  }
  std::optional<std::string> stamp(const std::string& key) {
    return db.main().query_value<std::string>("SELECT updated_at FROM settings WHERE key = ?", key);
  }
  // A std::string copy, because the store functions take one and a string_view does not convert to
  // it implicitly.
  const std::string secret_key{kReaderServiceKeySetting};
};

TEST_F(SettingsStoreTest, OneRowPerKeyEveryWriteStamped) {
  EXPECT_EQ(db::get_setting(db, "theme"), std::nullopt);
  db::set_setting(db, "theme", "");
  EXPECT_EQ(db::get_setting(db, "theme"), "");
  const auto first = stamp("theme");
  db::set_setting(db, "theme", "");
  // Writing an equal value still replaces the row; the check relies on now_rfc3339() giving a
  // different text for each write.
  EXPECT_NE(stamp("theme"), first);
  db::set_setting(db, "theme", "dark");
  EXPECT_EQ(db::get_setting(db, "theme"), "dark");
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'theme'"), 1);
  // Keys match by exact case, so this adds a second row and leaves search_provider unset.
  db::set_setting(db, "Search_provider", "bing");
  EXPECT_EQ(db::get_setting(db, "search_provider"), std::nullopt);
}

TEST_F(SettingsStoreTest, SearchProviderFromTheSettingOrTheRegion) {
  struct Case {
    std::optional<std::string_view> zone;
    SearchProvider expected;
  };
  for (const Case& c :
       {Case{"Asia/Shanghai", SearchProvider::Baidu}, Case{"Asia/Kashgar", SearchProvider::Baidu},
        Case{"Asia/Hong_Kong", SearchProvider::DuckDuckGo}, Case{"Europe/Berlin", SearchProvider::DuckDuckGo},
        Case{std::nullopt, SearchProvider::DuckDuckGo}}) {
    EXPECT_EQ(search_provider_for_zone(c.zone), c.expected) << c.zone.value_or("(unknown)");
  }

  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::optional<std::string> saved = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  ::setenv("TZ", "Asia/Shanghai", 1);
  EXPECT_EQ(db::get_search_provider(db), SearchProvider::Baidu);  // unset
  // None of these is accepted as an id, so Baidu here can only come from the zone set in TZ.
  for (const char* text : {" bing", "", "google"}) {
    db::set_setting(db, "search_provider", text);
    EXPECT_EQ(db::get_search_provider(db), SearchProvider::Baidu) << text;
  }
  db::set_setting(db, "search_provider", "Bing");
  EXPECT_EQ(db::get_search_provider(db), SearchProvider::Bing);
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST_F(SettingsStoreTest, TheReaderServiceKeyIsSealedAtRest) {
  keychain_works();
  db::set_setting(db, secret_key, "jina-secret");
  const auto sealed = stored(secret_key);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("jina-secret"), std::string::npos);
  EXPECT_EQ(db::get_setting(db, secret_key), "jina-secret");
  // Sealing the same text twice gives different ciphertext, so comparing rows does not tell
  // whether the key changed.
  db::set_setting(db, secret_key, "jina-secret");
  EXPECT_NE(stored(secret_key), sealed);
  EXPECT_EQ(db::get_setting(db, secret_key), "jina-secret");

  // A text no key opens reads as unset, with a warning each time.
  testing::LogLines log;
  db.main().execute("UPDATE settings SET value = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE key = ?", secret_key);
  EXPECT_EQ(db::get_setting(db, secret_key), std::nullopt);
  EXPECT_EQ(db::get_setting(db, secret_key), std::nullopt);
  EXPECT_EQ(log.count("⚠️  [db] Failed to decrypt setting jina_api_key: "), 2u);

  // Sealing that fails leaves the row as it was.
  const auto before = stored(secret_key);
  set_secret_sealer_for_testing([](std::string_view) -> std::string { throw Error("Encryption failed: boom"); });
  // set_setting seals the value while building the arguments of write_plain, so the error leaves
  // before any SQL runs.
  expect_error("Encryption failed: boom", [&] { db::set_setting(db, secret_key, "other"); });
  EXPECT_EQ(stored(secret_key), before);
  set_secret_sealer_for_testing({});

  // The empty text clears it everywhere.
  db::set_setting(db, secret_key, "");
  EXPECT_EQ(stored(secret_key), "");
  EXPECT_EQ(db::get_setting(db, secret_key), "");
}

TEST_F(SettingsStoreTest, WithoutAKeychainTheReaderServiceKeyStaysInMemory) {
  // With keychain_works() not called, set_setting takes the remember_secret path and writes no
  // row; after restart() neither place has the key.
  db::set_setting(db, secret_key, "jina-memory");
  EXPECT_EQ(stored(secret_key), std::nullopt);
  EXPECT_EQ(db::get_setting(db, secret_key), "jina-memory");
  restart();
  EXPECT_EQ(db::get_setting(db, secret_key), std::nullopt);
}

}  // namespace
}  // namespace lumadrift::app
