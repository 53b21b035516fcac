/*
 * Goes through the stored secrets table by table, tries each one with the current master key, and
 * reseals those that open only through the wider decrypt call. Each table's rows are read in full
 * before the first update to it. The previous key is dropped after both tables are done, so an
 * exception on the way leaves it in place for another pass.
 */
#include "app/src/db/key_repair.h"

#include <string>
#include <utility>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/time.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

// Describes one secret column. The select must yield the id first and the secret second, because
// read_candidates reads by position.
struct SecretTable {
  const char* label;   // "provider" / "tool" in the skip record
  const char* select;  // id, secret of the candidate rows
  const char* update;  // ?1 secret, ?2 time, ?3 id
};

// Unset, empty and soft-deleted rows are filtered out in SQL, so they are neither tried nor
// counted.
constexpr SecretTable kTables[] = {
    {"provider", "SELECT id, api_key FROM providers WHERE api_key IS NOT NULL AND api_key != '' AND deleted_at IS NULL",
     "UPDATE providers SET api_key = ?1, updated_at = ?2 WHERE id = ?3"},
    {"tool",
     "SELECT id, auth_token FROM tools WHERE auth_token IS NOT NULL AND auth_token != '' AND deleted_at IS NULL",
     "UPDATE tools SET auth_token = ?1, updated_at = ?2 WHERE id = ?3"},
};

// Copies the rows out so that the select is finished and its connection given back before the
// caller starts updating the same table.
std::vector<std::pair<std::string, std::string>> read_candidates(const Database& db, const char* sql) {
  return db.main().with_connection([sql](sqlite::Connection& c) {
    std::vector<std::pair<std::string, std::string>> rows;
    auto st = c.query(sql);
    while (st.step()) rows.emplace_back(st.get<std::string>(0), st.get<std::string>(1));
    return rows;
  });
}

// Decryption throws an Error when the key does not fit, and that is the whole test; the plaintext
// is discarded.
bool opens_with(const crypto::Key& key, const std::string& sealed) {
  try {
    (void)crypto::decrypt(key, sealed);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

uint64_t repair_master_key_ciphertext(const Database& db) {
  if (!crypto::has_previous_key()) return 0;
  const std::string now = now_rfc3339();
  uint64_t count = 0;
  for (const SecretTable& table : kTables) {
    for (const auto& [id, sealed] : read_candidates(db, table.select)) {
      // The current key is fetched as an argument, outside the try in opens_with, so failing to
      // get it ends the pass instead of looking like a key that does not fit.
      if (opens_with(crypto::get_encryption_key(), sealed)) continue;  // already under the current key
      std::string plain;
      try {
        // Called without a key. The current one has just been ruled out, so success here means the
        // previous key opened the secret.
        plain = crypto::decrypt(sealed);
      } catch (const Error&) {
        LD_LOG_DEBUG("{} {} ciphertext not openable locally; skipped", table.label, id);
        continue;
      }
      // Outside the try on purpose of the flow: an error from sealing or updating must leave the
      // loop before the previous key is cleared.
      const std::string resealed = crypto::encrypt(plain);
      db.main().execute(table.update, resealed, now, id);
      ++count;
    }
  }
  if (count > 0) LD_LOG_INFO("🔐 [key-repair] Re-encrypted {} row(s) under the adopted master key", count);
  crypto::clear_previous_key();
  return count;
}

// Lets no standard exception out, so a failed repair does not stop the start-up.
void run_master_key_repair(const Database& db) {
  try {
    const uint64_t count = repair_master_key_ciphertext(db);
    if (count > 0) LD_LOG_INFO("Re-encrypted {} row(s) under the adopted master key", count);
  } catch (const Error& e) {
    LD_LOG_WARN("Master-key ciphertext repair failed (will retry next launch): {}", e.message());
  } catch (const std::exception& e) {
    LD_LOG_WARN("Master-key ciphertext repair failed (will retry next launch): {}", e.what());
  }
}

}  // namespace lumadrift::app
