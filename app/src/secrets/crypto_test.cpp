/*
 * Tests sealing, the process-wide master key and key pairs through their public functions and the
 * command layer. The cipher tests pass explicit keys; the master key tests install an in-memory
 * keychain and then simulate restarts, damaged entries, refused writes and a keychain that answers
 * late. Several checks read the captured log, both for expected messages and for secrets that must
 * not show up there.
 */
#include "app/src/secrets/master_key.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/commands/keys.h"
#include "app/src/secrets/key_pair.h"
#include "app/src/secrets/keychain.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"
#include "platform/keychain/secret_backend.h"
#include "platform/log/test_log.h"

namespace lumadrift::app::crypto {
namespace {

using lumadrift::keychain::MemoryBackend;

using test_support::error_of;

// The keychain holds keys in this form; 32 bytes make 44 characters.
std::string b64(const Key& key) { return base64_encode(std::span<const uint8_t>(key)); }

TEST(CryptoCipher, SealsAndOpens) {
  Key key = generate_master_key();
  std::string empty = encrypt(key, "");
  EXPECT_EQ(empty.size(), 40u);
  EXPECT_EQ(decrypt(key, empty), "");
  for (size_t n : {1u, 2u, 3u, 100u}) {
    std::string text(n, 'a');
    // Rounds n + 28 up to whole groups of three bytes: 1 and 2 give 40 characters, 3 gives 44 and
    // 100 gives 172.
    EXPECT_EQ(encrypt(key, text).size(), 4 * ((n + 28 + 2) / 3)) << n;
  }
  std::string a = encrypt(key, "sk-ünïcode");
  std::string b = encrypt(key, "sk-ünïcode");
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt(key, a), "sk-ünïcode");
  EXPECT_EQ(decrypt(key, b), "sk-ünïcode");
}

TEST(CryptoCipher, RefusesDamagedText) {
  Key key = generate_master_key();
  std::string sealed = encrypt(key, "secret");
  std::string unpadded = sealed.substr(0, sealed.find('='));
  // 6 + 28 = 34 bytes leave one over after groups of three, so the sealed text ends in padding
  // that can be removed.
  ASSERT_NE(unpadded, sealed);
  std::string altered = sealed;
  // Character 20 holds the top bits of byte 15, inside the ciphertext at 12 to 17. The swap keeps
  // the Base64 valid, so the tag check has to catch it.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  // Lengths around the two limits: 11 cannot hold the nonce, 12 holds only that, and 27 is one
  // byte short of nonce plus tag.
  std::vector<uint8_t> bytes12(12, 7), bytes27(27, 7), bytes11(11, 7);

  struct Case {
    std::string text;
    std::string error_prefix;
  };
  for (const Case& c : {Case{unpadded, "Base64 decode failed: "}, Case{"a!==", "Base64 decode failed: "},
                        Case{base64_encode(std::span<const uint8_t>(bytes11)), "Invalid encrypted data"},
                        Case{base64_encode(std::span<const uint8_t>(bytes12)), "Decryption failed: "},
                        Case{base64_encode(std::span<const uint8_t>(bytes27)), "Decryption failed: "},
                        Case{altered, "Decryption failed: "}}) {
    std::string err = error_of([&] { decrypt(key, c.text); });
    EXPECT_EQ(err.rfind(c.error_prefix, 0), 0u) << c.text << " -> " << err;
    EXPECT_EQ(err.find("secret"), std::string::npos);
  }
  EXPECT_EQ(error_of([&] { decrypt(generate_master_key(), sealed); }).rfind("Decryption failed: ", 0), 0u);
  // Sealing takes these bytes and opening refuses them, since only `decrypt` checks UTF-8.
  EXPECT_NE(error_of([&] { decrypt(key, encrypt(key, "\xff\xfe")); }).find("utf-8"), std::string::npos);
}

// Key state lives in the process, while gtest builds a new fixture for each test, so `SetUp`
// clears that state and installs this test's own keychain. Tests use `backend` to plant or inspect
// entries directly.
struct MasterKeyTest : ::testing::Test {
  std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();
  void SetUp() override {
    log::testing::test_log_dir();
    reset_for_testing();
    keychain::use_backend_for_testing(backend);
  }
  // A new process start: empty memory, same keychain.
  void restart() {
    reset_for_testing();
    keychain::use_backend_for_testing(backend);
  }
  std::optional<std::string> stored(std::string_view account) { return backend->get(keychain::kService, account); }
};

TEST_F(MasterKeyTest, BeforeInitNothingWorks) {
  EXPECT_FALSE(keychain_available());
  EXPECT_EQ(keychain_state(), KeychainState::Waiting);
  EXPECT_EQ(error_of([] { get_encryption_key(); }), "Encryption key not initialized. Call init_encryption_key first.");
  EXPECT_EQ(error_of([] { encrypt("x"); }), "Encryption key not initialized. Call init_encryption_key first.");
  EXPECT_FALSE(commands::is_keychain_available());
}

TEST_F(MasterKeyTest, MintsOnceThenLoads) {
  init_encryption_key();
  EXPECT_TRUE(keychain_available());
  EXPECT_TRUE(commands::is_keychain_available());
  std::optional<std::string> minted = stored(kMasterKeyAccount);
  ASSERT_TRUE(minted);
  EXPECT_EQ(minted->size(), 44u);
  EXPECT_EQ(b64(get_encryption_key()), *minted);
  std::string sealed = encrypt("sk-test");

  restart();
  init_encryption_key();
  // An unchanged entry shows that the second start loaded the key instead of minting another; the
  // old sealed text opens for the same reason.
  EXPECT_EQ(stored(kMasterKeyAccount), minted);
  EXPECT_EQ(decrypt(sealed), "sk-test");

  std::string log = log::testing::test_log_text();
  EXPECT_NE(log.find("🔐 [crypto] Minted new master encryption key"), std::string::npos);
  EXPECT_EQ(log.find(*minted), std::string::npos);
}

TEST_F(MasterKeyTest, FallsBackToAnEphemeralKey) {
  // Valid Base64 of 31 bytes passes decoding, so it is the length check that refuses it.
  std::vector<uint8_t> short_key(31, 1);
  std::string bad = base64_encode(std::span<const uint8_t>(short_key));
  backend->set(keychain::kService, kMasterKeyAccount, bad);
  init_encryption_key();
  EXPECT_FALSE(keychain_available());
  EXPECT_FALSE(commands::is_keychain_available());
  EXPECT_EQ(keychain_state(), KeychainState::Unavailable);
  EXPECT_EQ(stored(kMasterKeyAccount), bad);  // left untouched
  EXPECT_EQ(decrypt(encrypt("works")), "works");
  EXPECT_NE(log::testing::test_log_text().find("⚠️ [crypto] Keychain unavailable, API keys will not be persisted "
                                               "securely: Invalid encryption key length"),
            std::string::npos);

  // Reads fine but refuses the store of a newly minted key: the minted key is not used.
  MasterKeyTest::restart();
  backend->remove(keychain::kService, kMasterKeyAccount);
  // Reads still work, so the missing key is noticed and a new one minted; only storing it fails.
  backend->fail_writes("read-only collection");
  init_encryption_key();
  EXPECT_FALSE(keychain_available());
  EXPECT_EQ(stored(kMasterKeyAccount), std::nullopt);

  // Not Base64 at all.
  MasterKeyTest::restart();
  backend->fail_writes(std::nullopt);
  backend->set(keychain::kService, kMasterKeyAccount, "not base64!");
  init_encryption_key();
  EXPECT_FALSE(keychain_available());
  EXPECT_NE(log::testing::test_log_text().find("Failed to decode encryption key: "), std::string::npos);
}

TEST_F(MasterKeyTest, PreviousKeyOpensOldTextUntilCleared) {
  Key old_key = generate_master_key();
  Key current = generate_master_key();
  backend->set(keychain::kService, kMasterKeyAccount, b64(current));
  backend->set(keychain::kService, kPreviousKeyAccount, b64(old_key));
  init_encryption_key();
  EXPECT_TRUE(has_previous_key());
  // Sealed directly with the old key, so `decrypt` can open it only by way of the previous one.
  std::string old_text = encrypt(old_key, "legacy");
  EXPECT_EQ(decrypt(old_text), "legacy");

  clear_previous_key();
  EXPECT_FALSE(has_previous_key());
  EXPECT_EQ(stored(kPreviousKeyAccount), std::nullopt);
  EXPECT_EQ(error_of([&] { decrypt(old_text); }).rfind("Decryption failed: ", 0), 0u);

  backend->fail_writes("locked");
  EXPECT_NO_THROW(clear_previous_key());
}

// A keyring that does not answer until let go, as one whose unlock prompt went away unseen.
class StuckBackend : public lumadrift::keychain::SecretBackend {
 public:
  // Wraps the fixture's store, so entries planted there become readable once `let_go` is called.
  explicit StuckBackend(std::shared_ptr<MemoryBackend> store) : store_(std::move(store)) {}
  std::optional<std::string> get(std::string_view service, std::string_view account) override {
    wait();
    return store_->get(service, account);
  }
  void set(std::string_view service, std::string_view account, std::string_view secret) override {
    wait();
    store_->set(service, account, secret);
  }
  bool remove(std::string_view service, std::string_view account) override {
    wait();
    return store_->remove(service, account);
  }
  void let_go() {
    {
      // The flag changes under the mutex; otherwise a waiter that has just tested it could go to
      // sleep after the notification and miss it.
      std::lock_guard lock(mutex_);
      stuck_ = false;
    }
    changed_.notify_all();
  }

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !stuck_; });
  }
  std::shared_ptr<MemoryBackend> store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stuck_ = true;
};

// Polls `ready` for up to a minute: a safety net, not a timing.
template <typename F>
bool eventually(F ready) {
  // 6000 rounds of 10 ms. `ready` is asked once more after the loop, even when it already held, so
  // it should be a condition that stays true.
  for (int i = 0; i < 6000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ready();
}

TEST_F(MasterKeyTest, AKeychainThatDoesNotAnswerLeavesAnInMemoryKeyUntilItDoes) {
  const Key stored_key = generate_master_key();
  backend->set(keychain::kService, kMasterKeyAccount, b64(stored_key));
  auto stuck = std::make_shared<StuckBackend>(backend);
  keychain::use_backend_for_testing(stuck);

  // The late answer may be reported from another thread, so the list needs its own lock.
  std::mutex heard_mutex;
  std::vector<KeychainState> heard;
  on_keychain_state_change([&](KeychainState state) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(state);
  });
  init_encryption_key(std::chrono::milliseconds(50));  // returns although the keychain never answers
  EXPECT_FALSE(keychain_available());
  // Still being asked (its unlock prompt may be open): not a refusal.
  EXPECT_EQ(keychain_state(), KeychainState::Waiting);
  EXPECT_FALSE(commands::is_keychain_available());
  EXPECT_NE(get_encryption_key(), stored_key);
  const std::string sealed_meanwhile = encrypt("sealed while waiting");
  EXPECT_NE(log::testing::test_log_text().find("⚠️ [crypto] The keychain has not answered within 50 ms"),
            std::string::npos);

  // The keychain answers later: its key is used from then on, and what was sealed meanwhile opens.
  stuck->let_go();
  ASSERT_TRUE(eventually([] { return keychain_available(); }));
  // The new state can be visible before the listener has been called, so the second report is
  // awaited separately.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(heard_mutex);
    return heard.size() == 2;
  }));
  {
    std::lock_guard lock(heard_mutex);
    EXPECT_EQ(heard, (std::vector<KeychainState>{KeychainState::Waiting, KeychainState::Available}));
  }
  EXPECT_EQ(keychain_state_name(keychain_state()), "available");
  // The listener refers to locals of this test and must be removed before they go.
  on_keychain_state_change(nullptr);
  EXPECT_EQ(get_encryption_key(), stored_key);
  EXPECT_EQ(decrypt(encrypt("after")), "after");
  // Sealed under the in-memory key, which must still open it after the stored key has taken over.
  EXPECT_EQ(decrypt(sealed_meanwhile), "sealed while waiting");
  EXPECT_TRUE(
      eventually([] { return log::testing::test_log_text().find("The keychain answered late") != std::string::npos; }));
}

TEST_F(MasterKeyTest, ApiKeyCache) {
  // No `init_encryption_key` here: the cache has to work without a master key.
  EXPECT_EQ(get_cached_api_key("p1"), std::nullopt);
  cache_api_key("p1", "sk-first-key");
  cache_api_key("p1", "sk-second-key");
  EXPECT_EQ(get_cached_api_key("p1"), "sk-second-key");
  remove_cached_api_key("p1");
  remove_cached_api_key("p1");
  EXPECT_EQ(get_cached_api_key("p1"), std::nullopt);
  std::string log = log::testing::test_log_text();
  EXPECT_NE(log.find("🔐 [crypto] Cached API key in memory for provider: p1"), std::string::npos);
  EXPECT_EQ(log.find("sk-first-key"), std::string::npos);
}

TEST(CryptoKeyPair, GenerateExportImport) {
  std::set<std::string> values;
  for (int i = 0; i < 2; ++i) {
    nlohmann::json pair = commands::generate_keypair();
    ASSERT_EQ(pair.size(), 2u);
    for (const char* key : {"public_key", "private_key"}) {
      std::string v = pair.at(key).get<std::string>();
      ASSERT_EQ(v.size(), 44u);
      EXPECT_EQ(base64_decode(v)->size(), 32u);
      values.insert(v);
    }
  }
  // Two pairs must give four distinct values: no half shared within a pair and no pair repeated.
  EXPECT_EQ(values.size(), 4u);

  nlohmann::json text = commands::export_keypair("pu\"b\\", "pr");
  ASSERT_TRUE(text.is_string());
  // The exact text fixes the public key first; a default nlohmann object would sort the private
  // key ahead of it. The values need not be real keys, only be escaped correctly.
  EXPECT_EQ(text.get<std::string>(), R"({"public_key":"pu\"b\\","private_key":"pr"})");
  nlohmann::json back = commands::import_keypair(text.get<std::string>());
  EXPECT_EQ(back, (nlohmann::json{{"public_key", "pu\"b\\"}, {"private_key", "pr"}}));

  // Field order is free and unknown fields are ignored; the array below is read by position,
  // public key first.
  EXPECT_EQ(commands::import_keypair(R"({"private_key":"b","extra":1,"public_key":"a"})"),
            (nlohmann::json{{"public_key", "a"}, {"private_key", "b"}}));
  EXPECT_EQ(commands::import_keypair(R"(["a","b"])"), (nlohmann::json{{"public_key", "a"}, {"private_key", "b"}}));
  // Column 18 is the closing brace, where the object ends without the field.
  EXPECT_EQ(error_of([] { commands::import_keypair(R"({"public_key":"a"})"); }),
            "missing field `private_key` at line 1 column 18");
  EXPECT_NE(error_of([] { commands::import_keypair(R"({"public_key":1,"private_key":"b"})"); }).find("invalid type"),
            std::string::npos);
  EXPECT_NE(error_of([] { commands::import_keypair("not json"); }), "(no error)");
}

}  // namespace
}  // namespace lumadrift::app::crypto
