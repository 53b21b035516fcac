#include "app/src/secrets/keychain.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/keychain/secret_backend.h"
#include "platform/log/logger.h"

namespace lumadrift::app::keychain {
namespace {

using lumadrift::keychain::MemoryBackend;

TEST(Keychain, CachesReadsAndStores) {
  auto backend = std::make_shared<MemoryBackend>();
  use_backend_for_testing(backend);
  backend->set(kService, "k1", "from-store");

  EXPECT_EQ(get_secret("k1"), "from-store");
  EXPECT_EQ(get_secret("k1"), "from-store");
  EXPECT_EQ(backend->read_count(), 1u);  // the second read came from the cache

  EXPECT_EQ(get_secret("absent"), std::nullopt);
  EXPECT_EQ(get_secret("absent"), std::nullopt);
  EXPECT_EQ(backend->read_count(), 3u);  // a missing entry is not cached

  set_secret("k2", "v2");
  backend->fail_reads("locked");
  EXPECT_EQ(get_secret("k2"), "v2");

  delete_secret("k2");
  EXPECT_THROW(get_secret("k2"), Error);  // no longer cached: the store is asked again
  backend->fail_reads(std::nullopt);
  EXPECT_EQ(get_secret("k2"), std::nullopt);
  EXPECT_NO_THROW(delete_secret("never-existed"));
}

TEST(Keychain, ErrorTextsAndFailedStoreKeepsCache) {
  log::LogCapture log;
  auto backend = std::make_shared<MemoryBackend>();
  use_backend_for_testing(backend);
  set_secret("master_encryption_key", "first-secret-value");

  backend->fail_writes("collection is locked");
  try {
    set_secret("master_encryption_key", "second-secret-value");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to store secret: collection is locked");
  }
  EXPECT_EQ(get_secret("master_encryption_key"), "first-secret-value");
  try {
    delete_secret("master_encryption_key");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to delete secret: collection is locked");
  }

  backend->fail_reads("no Secret Service on the bus");
  try {
    get_secret("other");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to retrieve secret: no Secret Service on the bus");
  }

  EXPECT_TRUE(log.contains("🔐 [keychain] Stored secret for key: master_encryption_key"));
  EXPECT_FALSE(log.contains("secret-value"));
}

// A store whose first read of "held" stops after reading, until the test lets it return.
class HeldReadBackend : public MemoryBackend {
 public:
  std::optional<std::string> get(std::string_view service, std::string_view account) override {
    auto value = MemoryBackend::get(service, account);
    if (account == "held" && !held_once_.exchange(true)) {
      read_done.count_down();
      may_return.wait();
    }
    return value;
  }
  std::latch read_done{1};
  std::latch may_return{1};

 private:
  std::atomic<bool> held_once_{false};
};

// A first read that finishes after a store or a delete must not put the old secret back in the
// cache, where it would stay until the program restarts.
TEST(Keychain, AReadOvertakenByAStoreOrADeleteIsNotCached) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    auto backend = std::make_shared<HeldReadBackend>();
    use_backend_for_testing(backend);
    backend->set(kService, "held", "old");
    std::optional<std::string> first_read;
    std::thread reader([&] { first_read = get_secret("held"); });
    backend->read_done.wait();
    if (replace) {
      set_secret("held", "new");
    } else {
      delete_secret("held");
    }
    backend->may_return.count_down();
    reader.join();
    EXPECT_EQ(first_read, "old");  // what the store held when it was read
    EXPECT_EQ(get_secret("held"), replace ? std::optional<std::string>("new") : std::nullopt);
  }
}

// The test switch is process-wide and one-way, so the test runs again in a fresh process of its own.
TEST(Keychain, MockSwitchKeepsOnlyTheProcessCache) {
  if (std::getenv("LUMADRIFT_KEYCHAIN_MOCK_CHILD") != nullptr) {
    EXPECT_EQ(get_secret("master_encryption_key"), std::nullopt);
    set_secret("master_encryption_key", "abc");
    ::unsetenv("LUMADRIFT_TEST_MOCK_KEYRING");  // stays installed
    EXPECT_EQ(get_secret("master_encryption_key"), "abc");
    delete_secret("master_encryption_key");
    EXPECT_EQ(get_secret("master_encryption_key"), std::nullopt);
    return;
  }
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  int status = std::system(("LUMADRIFT_KEYCHAIN_MOCK_CHILD=1 LUMADRIFT_TEST_MOCK_KEYRING= '" + exe +
                            "' --gtest_filter=Keychain.MockSwitchKeepsOnlyTheProcessCache >/dev/null 2>&1")
                               .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumadrift::app::keychain
