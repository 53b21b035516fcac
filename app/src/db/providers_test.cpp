/*
 * Exercises the provider store against a test database, checking both what callers get back and
 * what the row itself holds. The cases cover row identity for custom and built-in types, keys at
 * rest with and without a working keychain, a failing sealer, and deletion. Tests start without a
 * keychain, so those about sealed keys call keychain_works() before saving anything.
 */
#include <gtest/gtest.h>

#include "app/src/db/config_store_test_support.h"
#include "app/src/db/providers.h"
#include "app/src/db/secrets.h"
#include "app/src/db/system_ids.h"
#include "app/src/models/provider.h"
#include "platform/base/encoding.h"
#include "platform/base/uuid.h"

namespace lumadrift::app {
namespace {

using testing::expect_error;

class ProviderStoreTest : public testing::SecretsTest {
 protected:
  // Leaving out the key means an absent key, which an update takes as "keep", unlike an empty
  // string. The name is built before type is moved from.
  static models::CreateProviderRequest request(std::string type, std::optional<std::string> key = {}) {
    models::CreateProviderRequest r;
    r.name = "Provider " + type;
    r.provider_type = std::move(type);
    r.api_key = std::move(key);
    r.base_url = "https://api.example.org/v1";
    return r;
  }
  // Reads the raw column, bypassing decryption and the memory fallback, so a test can tell where a
  // key is really kept.
  std::optional<std::string> stored_key(const std::string& id) { return column("providers", "api_key", id); }
};

TEST_F(ProviderStoreTest, CustomProvidersAlwaysGetNewRows) {
  // In db::create_provider(db, ...) the first db is the namespace and the second the fixture's
  // database: lookup before :: ignores variables.
  const auto a = db::create_provider(db, request("custom"));
  const auto b = db::create_provider(db, request("custom"));
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(is_canonical_uuid(a.id));
  // Holds because creation takes one timestamp and writes it to both columns.
  EXPECT_EQ(a.created_at, a.updated_at);
  EXPECT_TRUE(a.is_enabled);
  EXPECT_EQ(db::list_providers(db).size(), 2u);
}

TEST_F(ProviderStoreTest, ABuiltInTypeKeepsOneRowUnderItsFixedId) {
  testing::LogLines log;
  const auto first = db::create_provider(db, request("openai"));
  EXPECT_EQ(first.id, system_uuid("lumadrift.provider.openai"));
  // Creating the type again goes through the update path, so the new name and flag land on the
  // first row and its creation time stays.
  auto again = request("openai");
  again.name = "Second";
  again.is_enabled = false;
  const auto second = db::create_provider(db, again);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.name, "Second");
  EXPECT_FALSE(second.is_enabled);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(log.count("🔁 [db] Built-in provider openai already exists; updating in place"), 1u);
  EXPECT_EQ(db::list_providers(db).size(), 1u);

  // Deleted, then created again: the tombstone under the fixed id comes back instead of a second insert.
  db::delete_provider(db, first.id);
  const auto back = db::create_provider(db, request("openai"));
  EXPECT_EQ(back.id, first.id);
  EXPECT_EQ(back.created_at, first.created_at);
  // Counts tombstones as well as live rows, so 1 proves the old row was revived and not joined by
  // another.
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers"), 1);

  // A live row holding the fixed id under another type does not block a new provider of the type.
  db::update_provider(db, first.id, request("custom"));
  // No live row has type "openai" now, yet its fixed id is taken by a live "custom" row, so the
  // new provider gets a generated id and two rows are listed.
  const auto other = db::create_provider(db, request("openai"));
  EXPECT_NE(other.id, first.id);
  EXPECT_EQ(db::list_providers(db).size(), 2u);
}

TEST_F(ProviderStoreTest, KeysAreSealedAtRestAndReadInPlainText) {
  keychain_works();
  const auto p = db::create_provider(db, request("custom", "sk-secret"));
  EXPECT_EQ(p.api_key, "sk-secret");
  // Kept for the comparison below, where saving the same key again must give different ciphertext.
  const auto sealed = stored_key(p.id);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("sk-secret"), std::string::npos);
  EXPECT_NO_THROW(base64_decode(*sealed));

  // The same key saved again is sealed afresh; the read stays the same.
  db::update_provider(db, p.id, request("custom", "sk-secret"));
  EXPECT_NE(stored_key(p.id), sealed);
  EXPECT_EQ(db::get_provider(db, p.id)->api_key, "sk-secret");

  // No key in the request keeps the stored one; everything else is replaced.
  models::CreateProviderRequest bare;
  // Only name and type are set, so the absent base_url overwrites the stored address with null
  // while the absent key changes nothing.
  bare.name = "Bare";
  bare.provider_type = "custom";
  const auto kept = db::update_provider(db, p.id, bare);
  EXPECT_EQ(kept.api_key, "sk-secret");
  EXPECT_EQ(kept.base_url, std::nullopt);
  EXPECT_TRUE(kept.is_enabled);

  // The empty text clears it.
  bare.api_key = "";
  EXPECT_EQ(db::update_provider(db, p.id, bare).api_key, std::nullopt);
  EXPECT_EQ(stored_key(p.id), std::nullopt);

  // A stored text no key opens reads as no key, with an error line, and the read succeeds.
  testing::LogLines log;
  // Written straight to the table because the store would seal the text first. The earlier updates
  // left no key in memory, so the fallback finds nothing either.
  db.main().execute("UPDATE providers SET api_key = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE id = ?", p.id);
  EXPECT_EQ(db::get_provider(db, p.id)->api_key, std::nullopt);
  EXPECT_EQ(log.count("⚠️  [db] Failed to decrypt API key for provider " + p.id + ": "), 1u);
}

TEST_F(ProviderStoreTest, WithoutAKeychainKeysLiveInMemoryOnly) {
  const auto p = db::create_provider(db, request("custom", "sk-memory"));
  // An empty column together with a readable key shows that the value comes from memory.
  EXPECT_EQ(stored_key(p.id), std::nullopt);
  EXPECT_EQ(db::get_provider(db, p.id)->api_key, "sk-memory");
  EXPECT_EQ(db::list_providers(db)[0].api_key, "sk-memory");
  // Drops what the process remembered, leaving the row with no key to return.
  restart();
  EXPECT_EQ(db::get_provider(db, p.id)->api_key, std::nullopt);
}

TEST_F(ProviderStoreTest, AKeyThatCannotBeSealedFailsTheWriteAndLosesNothing) {
  keychain_works();
  const auto p = db::create_provider(db, request("custom", "sk-old"));
  const auto sealed = stored_key(p.id);
  // Installed only after the first provider is saved, so there is a good sealed key for the failed
  // update to leave alone.
  set_secret_sealer_for_testing([](std::string_view) -> std::string { throw Error("Encryption failed: boom"); });

  expect_error("Failed to encrypt API key: Encryption failed: boom",
               [&] { db::update_provider(db, p.id, request("custom", "sk-new")); });
  EXPECT_EQ(stored_key(p.id), sealed);
  EXPECT_EQ(db::get_provider(db, p.id)->api_key, "sk-old");

  expect_error("Failed to encrypt API key: Encryption failed: boom",
               [&] { db::create_provider(db, request("custom", "sk-new")); });
  // Sealing fails before the insert, so the only provider listed is the one made at the start.
  EXPECT_EQ(db::list_providers(db).size(), 1u);
}

TEST_F(ProviderStoreTest, ADeletedProviderIsBlankAndStaysDeleted) {
  const auto p = db::create_provider(db, request("custom", "sk-memory"));
  db::delete_provider(db, p.id);
  EXPECT_EQ(db::get_provider(db, p.id), std::nullopt);
  EXPECT_TRUE(db::list_providers(db).empty());
  // The row outlives the delete: its name remains while the type and base URL are blanked.
  EXPECT_EQ(column("providers", "name", p.id), "Provider custom");
  EXPECT_EQ(column("providers", "provider_type", p.id), "");
  EXPECT_EQ(column("providers", "base_url", p.id), std::nullopt);
  // No keychain works here, so the key was held only in memory, and deletion must remove it there.
  EXPECT_EQ(crypto::get_cached_api_key(p.id), std::nullopt);
  const auto stamp = column("providers", "updated_at", p.id);

  // The two requests reach different statements: an absent key takes the update that skips
  // api_key, an empty one the update that writes it. Both must refuse a tombstone.
  expect_error("Provider not found", [&] { db::update_provider(db, p.id, request("custom")); });
  expect_error("Provider not found", [&] { db::update_provider(db, p.id, request("custom", "")); });
  db::delete_provider(db, p.id);
  EXPECT_EQ(column("providers", "provider_type", p.id), "");
  // The second delete matches no live row, so it must not move the timestamp of the first.
  EXPECT_EQ(column("providers", "updated_at", p.id), stamp);
  expect_error("Provider not found", [&] { db::update_provider(db, "missing", request("custom")); });
}

}  // namespace
}  // namespace lumadrift::app
