#pragma once
// Shared by the configuration store tests: a real database in a temporary folder, the log lines the
// database layer wrote, and direct column reads for checking what a store left in the file.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/providers.h"
#include "app/src/db/secrets.h"
#include "app/src/db/testing/db_log_lines.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/models/provider.h"
#include "app/src/secrets/keychain.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"
#include "platform/keychain/secret_backend.h"

namespace lumadrift::app::testing {

// Runs `body` and checks that it fails with exactly `message`.
template <typename F>
void expect_error(std::string_view message, F&& body) {
  EXPECT_EQ(test_support::error_of(std::forward<F>(body)), message);
}

// A freshly opened database (system presets and built-in tool rows in place).
class ConfigStoreTest : public ::testing::Test {
 protected:
  ConfigStoreTest() : db(Database::open(dir.main_path())) {}

  // One column of one row, as text (NULL gives nullopt).
  std::optional<std::string> column(std::string_view table, std::string_view column, const std::string& id) {
    auto value = db.main().query_value<std::optional<std::string>>(
        "SELECT CAST(" + std::string(column) + " AS TEXT) FROM " + std::string(table) + " WHERE id = ?", id);
    return value ? *value : std::nullopt;
  }
  int64_t count(const std::string& sql) { return db.main().query_value<int64_t>(sql).value_or(-1); }

  // The id of a new model under a new custom provider, for records that must point at one.
  std::string create_model_id() {
    models::CreateProviderRequest p;
    p.name = "P";
    p.provider_type = "custom";
    models::CreateModelRequest m;
    m.name = "M";
    m.provider_id = db::create_provider(db, p).id;
    m.model_id = "m";
    return db::create_model(db, m).id;
  }

  TempDbDir dir;
  Database db;
};

// The master key's state for one test: `keychain_works()` loads a master key from an in-memory keychain
// (secrets are sealed into the table); without it no key is loaded and the keychain counts as
// unavailable (secrets stay in memory). `restart()` forgets what a process would forget.
class SecretsTest : public ConfigStoreTest {
 protected:
  SecretsTest() { crypto::reset_for_testing(); }
  ~SecretsTest() override {
    set_secret_sealer_for_testing({});
    crypto::reset_for_testing();
  }
  void keychain_works() {
    keychain::use_backend_for_testing(backend);
    crypto::init_encryption_key();
    ASSERT_TRUE(crypto::keychain_available());
  }
  void restart() { crypto::reset_for_testing(); }

  std::shared_ptr<lumadrift::keychain::MemoryBackend> backend = std::make_shared<lumadrift::keychain::MemoryBackend>();
};

}  // namespace lumadrift::app::testing
