/*
 * Runs the repair against a temporary database and an in-memory keychain, with secrets sealed
 * under known keys. A test calls start to store the keys and open the database, plants ciphertext
 * directly in the provider and tool rows, runs the pass, and then decrypts the columns with the
 * explicit current key. An updated_at of 'old' marks planted provider rows, so an untouched row
 * can be told from a rewritten one.
 */
#include "app/src/db/key_repair.h"

#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/providers.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/models/provider.h"
#include "app/src/secrets/keychain.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/encoding.h"
#include "platform/keychain/secret_backend.h"

namespace lumadrift::app {
namespace {

constexpr std::string_view kService = "app.lumadrift.desktop";

class KeyRepairTest : public ::testing::Test {
 protected:
  // The key state belongs to the process, so it is reset before the in-memory backend goes in and
  // again in the destructor; otherwise keys from one test would reach the next.
  KeyRepairTest() {
    crypto::reset_for_testing();
    keychain::use_backend_for_testing(backend);
  }
  ~KeyRepairTest() override { crypto::reset_for_testing(); }

  // Starts the process with a current key and, when asked, a previous one in the keychain.
  void start(bool with_previous) {
    // Both keys are generated even when only the current one is stored, so a test can seal with a
    // key the process has never been given.
    current = crypto::generate_master_key();
    previous = crypto::generate_master_key();
    backend->set(kService, crypto::kMasterKeyAccount, base64_encode(std::span<const uint8_t>(current)));
    if (with_previous)
      backend->set(kService, crypto::kPreviousKeyAccount, base64_encode(std::span<const uint8_t>(previous)));
    // Must come after the backend writes, since this is where the stored keys are picked up.
    crypto::init_encryption_key();
    db.emplace(Database::open(dir.main_path()));
  }

  // Creates the row through the store, then overwrites the secret with SQL so that the column
  // holds exactly the given ciphertext.
  std::string provider(const std::string& name, const std::string& sealed, bool deleted = false) {
    models::CreateProviderRequest req;
    req.name = name;
    req.provider_type = "custom";
    req.api_key = "placeholder";
    const std::string id = db::create_provider(*db, req).id;
    db->main().execute("UPDATE providers SET api_key = ?, updated_at = 'old' WHERE id = ?", sealed, id);
    if (deleted) db->main().execute("UPDATE providers SET deleted_at = 'gone' WHERE id = ?", id);
    return id;
  }
  std::string column(const std::string& sql, const std::string& id) {
    return db->main().query_value<std::string>(sql, id).value_or("<none>");
  }

  std::shared_ptr<lumadrift::keychain::MemoryBackend> backend = std::make_shared<lumadrift::keychain::MemoryBackend>();
  testing::TempDbDir dir;
  // Declared after dir, so it is destroyed first and the database closes while its directory
  // object still exists. It stays empty until start runs.
  std::optional<Database> db;
  crypto::Key current{};
  crypto::Key previous{};
};

TEST_F(KeyRepairTest, WithoutAPreviousKeyNothingIsReadOrCleared) {
  start(false);
  // Sealed with a key that was not put in the keychain: with no previous key the pass returns
  // before looking at the row.
  const std::string id = provider("p", crypto::encrypt(previous, "sk-old"));
  EXPECT_EQ(repair_master_key_ciphertext(*db), 0u);
  EXPECT_EQ(column("SELECT updated_at FROM providers WHERE id = ?", id), "old");
}

TEST_F(KeyRepairTest, SecretsOnlyThePreviousKeyOpensAreResealedAndThePreviousKeyForgotten) {
  start(true);
  ASSERT_TRUE(crypto::has_previous_key());
  const std::string old_provider = provider("old", crypto::encrypt(previous, "sk-old"));
  const std::string current_provider = provider("current", crypto::encrypt(current, "sk-new"));
  // Sealed with a third key that is kept nowhere, so neither key opens it. The pass must skip it
  // and still finish.
  const std::string unreadable = provider("lost", crypto::encrypt(crypto::generate_master_key(), "sk-lost"));
  const std::string tombstoned = provider("deleted", crypto::encrypt(previous, "sk-deleted"), true);
  // The ciphertext is remembered so that the deleted row can be shown to be unchanged byte for
  // byte.
  const std::string deleted_secret = column("SELECT api_key FROM providers WHERE id = ?", tombstoned);
  // The new database already has this tool row, so it only needs a token.
  db->main().execute("UPDATE tools SET auth_token = ? WHERE id = 'builtin-bash'", crypto::encrypt(previous, "tok"));

  // The two are the "old" provider and the tool; the current, lost and deleted providers do not
  // count.
  EXPECT_EQ(repair_master_key_ciphertext(*db), 2u);

  const std::string resealed = column("SELECT api_key FROM providers WHERE id = ?", old_provider);
  EXPECT_EQ(crypto::decrypt(current, resealed), "sk-old");
  EXPECT_NE(column("SELECT updated_at FROM providers WHERE id = ?", old_provider), "old");
  EXPECT_EQ(crypto::decrypt(current, column("SELECT auth_token FROM tools WHERE id = ?", "builtin-bash")), "tok");
  EXPECT_EQ(column("SELECT updated_at FROM providers WHERE id = ?", current_provider), "old");
  EXPECT_EQ(column("SELECT updated_at FROM providers WHERE id = ?", unreadable), "old");
  EXPECT_EQ(column("SELECT api_key FROM providers WHERE id = ?", tombstoned), deleted_secret);

  // The previous key has to be gone from memory and from the keychain, or the next start would
  // load it again.
  EXPECT_FALSE(crypto::has_previous_key());
  EXPECT_EQ(backend->get(kService, crypto::kPreviousKeyAccount), std::nullopt);
  // A second pass finds nothing to do.
  EXPECT_EQ(repair_master_key_ciphertext(*db), 0u);
}

TEST_F(KeyRepairTest, AFailedPassKeepsThePreviousKeyAndWhatItRewrote) {
  start(true);
  const std::string id = provider("old", crypto::encrypt(previous, "sk-old"));
  db->main().execute("UPDATE tools SET auth_token = ? WHERE id = 'builtin-bash'", crypto::encrypt(previous, "tok"));
  // The tool pass cannot write: its update fails after the provider was rewritten.
  db->main().exec(
      "CREATE TRIGGER no_tool_updates BEFORE UPDATE OF auth_token ON tools "
      "BEGIN SELECT RAISE(ABORT, 'tools are read-only'); END");
  // Providers come before tools in the pass and each update stands on its own, so the provider is
  // already resealed when the trigger aborts the tool's update.
  EXPECT_THROW(repair_master_key_ciphertext(*db), Error);
  EXPECT_EQ(crypto::decrypt(current, column("SELECT api_key FROM providers WHERE id = ?", id)), "sk-old");
  EXPECT_TRUE(crypto::has_previous_key());
  EXPECT_TRUE(backend->get(kService, crypto::kPreviousKeyAccount).has_value());

  // The next launch leaves the provider alone and finishes the tool.
  db->main().exec("DROP TRIGGER no_tool_updates");
  // Only the tool is counted this time, because the provider now opens with the current key.
  EXPECT_EQ(repair_master_key_ciphertext(*db), 1u);
  EXPECT_FALSE(crypto::has_previous_key());
}

}  // namespace
}  // namespace lumadrift::app
