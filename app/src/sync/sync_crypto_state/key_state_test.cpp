/*
 * Exercises key custody with two devices that share one cloud folder and one in-memory keychain,
 * all below a scratch directory. Most tests start from fast_group, which gives device A a chain
 * file and publishes an artifact, and then act as device A or B through the functions under test.
 * Results are checked through the returned state, the saved settings, the files on disk and the
 * captured log. SetUp and TearDown reset the process-wide master key, so tests do not depend on
 * one another.
 */
#include "app/src/sync/sync_crypto_state/key_state.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/artifact.h"
#include "agent-core/src/sync_crypto/blob.h"
#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "app/src/secrets/keychain.h"
#include "app/src/secrets/master_key.h"
#include "platform/base/blake3.h"
#include "platform/keychain/secret_backend.h"
#include "platform/log/logger.h"
#include "platform/log/test_log.h"

namespace lumadrift::app::sync_crypto_state {
namespace {

namespace fs = std::filesystem;
namespace sc = agent::sync_crypto;
using agent::testing::ScratchDir;
using Kind = sc::SyncCryptoError::Kind;

// Small Argon2 parameters, because the lockout test alone derives a key more than ten times.
constexpr sc::ArgonParams kFast{64, 1, 1};

sc::Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return sc::Bytes(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const fs::path& path, const sc::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Publishes `payload` into the shared folder as `state`'s device would.
void publish(const SyncCrypto& state, const fs::path& cloud, std::string_view payload) {
  auto [header, salt] = state.build_header("1:abc", 7);
  // The salt comes from build_header and must be the one in the published header, since
  // open_published reads it back as stream_salt to decrypt.
  auto body = sc::encrypt_snapshot_payload(state.content_key(), salt, sc::as_bytes(payload));
  write_bytes(cloud / "snapshot.db.enc", sc::build_artifact(header, body));
}

std::string open_published(const SyncCrypto& state, const fs::path& cloud) {
  sc::Bytes artifact = read_bytes(cloud / "snapshot.db.enc");
  // The offset marks where the header ends and the encrypted payload begins.
  auto [header, offset] = sc::ArtifactHeader::parse(artifact);
  auto plain =
      sc::decrypt_snapshot_payload(state.content_key(), header.stream_salt, std::span(artifact).subspan(offset));
  return std::string(plain.begin(), plain.end());
}

// The helper of the same name in the code under test sits in an unnamed namespace and cannot be
// reached from here.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What a call throws: the top message, the whole chain and, for encryption errors, the kind.
struct Failure {
  std::string message;
  std::string chain;
  std::optional<Kind> kind;
};
// Only Error is caught; another exception type escapes and fails the test. If nothing is thrown,
// the failure is recorded and an empty Failure returned, so the checks that follow still run.
Failure failure_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return {e.message(), e.chain(), sc::sync_crypto_kind(e)};
  }
  ADD_FAILURE() << "expected an error";
  return {};
}

// Two devices: their own data folders, one shared cloud folder, one master key in the keychain.
struct KeyStateTest : ::testing::Test {
  // Must stay the first member: members are initialised in order of declaration, and the three
  // paths below are built from root.path.
  ScratchDir root;
  fs::path a = root.path / "device-a";
  fs::path b = root.path / "device-b";
  fs::path cloud = root.path / "cloud";

  void SetUp() override {
    log::testing::test_log_dir();
    crypto::reset_for_testing();
    // Installed before init_encryption_key, so that the master key is kept in memory and not in
    // the user's keychain.
    keychain::use_backend_for_testing(std::make_shared<lumadrift::keychain::MemoryBackend>());
    crypto::init_encryption_key();
    for (const auto& d : {a, b, cloud}) fs::create_directories(d);
  }
  // Leaves no master key behind for the next test in this process.
  void TearDown() override { crypto::reset_for_testing(); }

  // A group whose slot opens quickly, written as device A's chain and published.
  SyncCrypto fast_group(std::string_view passphrase) {
    // Bypasses bootstrap_group, which offers no way to choose the Argon2 parameters.
    SyncCrypto state = SyncCrypto::bootstrap_with_params(passphrase, kFast);
    persist_chain(a, state);
    publish(state, cloud, "snapshot");
    return state;
  }
};

TEST_F(KeyStateTest, SecondDeviceJoinsWithThePassphraseAndKeepsTheKey) {
  log::LogCapture logs;
  // The spaces are deliberate: device B later joins with the same words without them.
  SyncCrypto created = bootstrap_group(a, "  alpha beta gamma  ");
  EXPECT_TRUE(logs.contains("Sync group bootstrapped (content key v1)"));
  struct stat st {};
  ASSERT_EQ(::stat((a / "sync-ck-chain.bin").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must allow only the owner
  // to read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The content key is never on disk in the clear.
  sc::Bytes chain = read_bytes(a / "sync-ck-chain.bin");
  // Looks for the raw key bytes anywhere in the record, so the check does not depend on the
  // record's layout.
  EXPECT_EQ(std::search(chain.begin(), chain.end(), created.content_key().begin(), created.content_key().end()),
            chain.end());

  EXPECT_TRUE(std::holds_alternative<Ready>(resolve_content_key(a, cloud, load_settings(a))));
  // Device B has no chain file either now or two lines later. Only the artifact published in
  // between turns the answer from NoGroup into NeedsPassphrase.
  EXPECT_TRUE(std::holds_alternative<NoGroup>(resolve_content_key(b, cloud, load_settings(b))));
  publish(created, cloud, "the conversations");
  EXPECT_TRUE(std::holds_alternative<NeedsPassphrase>(resolve_content_key(b, cloud, load_settings(b))));

  auto wrong = failure_of([&] { unlock_with_passphrase(b, cloud, "alpha beta"); });
  EXPECT_EQ(wrong.kind, Kind::WrongPassphrase);
  // A wrong passphrase is counted in the settings of the device that tried it.
  EXPECT_EQ(load_settings(b).unlock_attempts, 1u);

  // Spaces around the passphrase never matter.
  SyncCrypto joined = unlock_with_passphrase(b, cloud, "alpha beta gamma");
  EXPECT_TRUE(logs.contains("Sync content key unlocked via passphrase"));
  EXPECT_EQ(joined.content_key(), created.content_key());
  EXPECT_EQ(joined.slot(), created.slot());
  // Equal keys alone would not show that the published data can be read, so the payload is
  // decrypted as well.
  EXPECT_EQ(open_published(joined, cloud), "the conversations");
  SyncSettings after = load_settings(b);
  EXPECT_EQ(after.unlock_attempts, 0u);
  EXPECT_EQ(after.unlock_window_start, 0);
  EXPECT_FALSE(after.needs_unlock);

  // A restart of B finds the key without the passphrase.
  auto resolved = resolve_content_key(b, cloud, load_settings(b));
  ASSERT_TRUE(std::holds_alternative<Ready>(resolved));
  // Compares the whole state, not just the key, after the round trip through the sealed record.
  EXPECT_EQ(std::get<Ready>(resolved).state, joined);
}

TEST_F(KeyStateTest, TheLatchDropsTheStoredKeyUntilTheNextUnlock) {
  SyncCrypto group = fast_group("pass");
  EXPECT_TRUE(std::holds_alternative<Ready>(resolve_content_key(a, cloud, load_settings(a))));

  // With the latch set the chain file is not even read.
  SyncSettings latched;
  latched.needs_unlock = true;
  EXPECT_TRUE(std::holds_alternative<NeedsPassphrase>(resolve_content_key(a, cloud, latched)));
  // The folder does not exist, which counts as having no artifact.
  EXPECT_TRUE(std::holds_alternative<NoGroup>(resolve_content_key(a, root.path / "empty-cloud", latched)));

  enter_needs_unlock(a);
  EXPECT_FALSE(fs::exists(a / "sync-ck-chain.bin"));
  EXPECT_TRUE(load_settings(a).needs_unlock);
  EXPECT_TRUE(std::holds_alternative<NeedsPassphrase>(resolve_content_key(a, cloud, load_settings(a))));

  // Unlocking has to undo both halves of enter_needs_unlock: it writes the chain file again and
  // clears the latch.
  EXPECT_EQ(unlock_with_passphrase(a, cloud, " pass ").content_key(), group.content_key());
  EXPECT_FALSE(load_settings(a).needs_unlock);
  EXPECT_TRUE(std::holds_alternative<Ready>(resolve_content_key(a, cloud, load_settings(a))));

  // Without a chain file the latch is still set.
  enter_needs_unlock(b);
  EXPECT_TRUE(load_settings(b).needs_unlock);
}

TEST_F(KeyStateTest, FiveFailuresLockUnlockingForTheRestOfTheWindow) {
  fast_group("right");
  // Four failures stay one below the limit of 5, so no wait is due and the right passphrase is
  // still accepted.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(failure_of([&] { unlock_with_passphrase(b, cloud, "nope"); }).kind, Kind::WrongPassphrase);
  EXPECT_EQ(load_settings(b).unlock_attempts, 4u);
  EXPECT_EQ(unlock_retry_after(b), std::nullopt);
  unlock_with_passphrase(b, cloud, "right");
  EXPECT_EQ(load_settings(b).unlock_attempts, 0u);
  EXPECT_EQ(load_settings(b).unlock_window_start, 0);

  // The success above reset the count, so five new failures are needed to reach the limit.
  for (int i = 0; i < 5; ++i) failure_of([&] { unlock_with_passphrase(b, cloud, "nope"); });
  SyncSettings locked = load_settings(b);
  EXPECT_EQ(locked.unlock_attempts, 5u);
  auto wait = unlock_retry_after(b);
  ASSERT_TRUE(wait);
  // The wait is 600 minus the seconds since the first of the five failures. The lower bound leaves
  // those attempts almost ten seconds to run.
  EXPECT_GT(*wait, 590);
  EXPECT_LE(*wait, 600);
  // Even the right passphrase waits, and the refused attempt is not counted.
  auto refused = failure_of([&] { unlock_with_passphrase(b, cloud, "right"); });
  EXPECT_TRUE(refused.message.starts_with("Too many wrong passphrase attempts — try again in ")) << refused.message;
  EXPECT_TRUE(refused.message.ends_with(" seconds"));
  // Comparing the whole settings shows that a refused attempt moves neither the count nor the
  // window start.
  EXPECT_EQ(load_settings(b), locked);

  // Once 600 seconds have passed since the window's first failure, attempts count again from 1.
  update_settings(b, [](SyncSettings& s) {
    // Exactly 600 seconds back is the boundary: elapsed is then 600, which is no longer below the
    // window length.
    s.unlock_window_start = now_seconds() - 600;
    return true;
  });
  EXPECT_EQ(unlock_retry_after(b), std::nullopt);
  failure_of([&] { unlock_with_passphrase(b, cloud, "nope"); });
  SyncSettings fresh = load_settings(b);
  // The stored count was still 5. A failure outside the window starts over at 1 and does not
  // continue to 6.
  EXPECT_EQ(fresh.unlock_attempts, 1u);
  // Five seconds of slack cover the time between the recorded failure and this check.
  EXPECT_GE(fresh.unlock_window_start, now_seconds() - 5);

  // A window start in the future makes the wait longer than the window.
  update_settings(b, [](SyncSettings& s) {
    s.unlock_attempts = 5;
    s.unlock_window_start = now_seconds() + 100;
    return true;
  });
  // With the start 100 seconds ahead, elapsed is about -100 and the wait about 700. The fallback
  // of 0 makes a missing wait fail the check.
  EXPECT_GT(unlock_retry_after(b).value_or(0), 600);
}

TEST_F(KeyStateTest, AnUnreadableCloudHeaderIsNotCountedAsAWrongPassphrase) {
  // Nothing has been published yet, so reading the header fails before the passphrase is tried.
  auto missing = failure_of([&] { unlock_with_passphrase(b, cloud, "pw"); });
  EXPECT_EQ(missing.kind, Kind::Io);
  EXPECT_EQ(missing.message, "read the cloud artifact header");
  // Zero bytes do not carry the artifact's magic, so the header is refused as corrupt, not as a
  // file that cannot be read.
  write_bytes(cloud / "snapshot.db.enc", sc::Bytes(100, 0));
  auto foreign = failure_of([&] { unlock_with_passphrase(b, cloud, "pw"); });
  EXPECT_EQ(foreign.kind, Kind::Corrupt);
  EXPECT_EQ(
      foreign.chain,
      "read the cloud artifact header: artifact is corrupt or foreign: unexpected magic [00, 00, 00, 00] — not an "
      "encrypted snapshot artifact");
  // Neither attempt got as far as the passphrase check, so the settings still equal the defaults.
  EXPECT_EQ(load_settings(b), SyncSettings{});
}

TEST_F(KeyStateTest, AClearKeyChainIsReplacedAtOnce) {
  SyncCrypto group = fast_group("pw");
  // The older record form: the key itself where the sealed key now sits.
  sc::Bytes v3 = group.encode_state("x");
  // The first 10 bytes are shared by both forms and the version byte follows at offset 10. In the
  // newer form the sealed field takes offsets 11 to 13 here, so the common remainder starts at 14;
  // the older form has the bare key in that place.
  sc::Bytes v2(v3.begin(), v3.begin() + 10);
  v2.push_back(2);
  v2.insert(v2.end(), group.content_key().begin(), group.content_key().end());
  v2.insert(v2.end(), v3.begin() + 14, v3.end());
  write_bytes(a / "sync-ck-chain.bin", v2);

  auto resolved = resolve_content_key(a, cloud, load_settings(a));
  ASSERT_TRUE(std::holds_alternative<Ready>(resolved));
  EXPECT_EQ(std::get<Ready>(resolved).state.content_key(), group.content_key());
  // Resolving alone rewrote the file; no unlock or other save took place in between.
  EXPECT_EQ(SyncCrypto::record_version(read_bytes(a / "sync-ck-chain.bin")), 3);

  // A record sealed under a master key this device no longer has holds no usable key.
  crypto::reset_for_testing();
  // A fresh, empty backend makes init_encryption_key set up a different master key, so the
  // existing record can no longer be unsealed.
  keychain::use_backend_for_testing(std::make_shared<lumadrift::keychain::MemoryBackend>());
  crypto::init_encryption_key();
  EXPECT_TRUE(std::holds_alternative<NeedsPassphrase>(resolve_content_key(a, cloud, load_settings(a))));
  // Three bytes cannot form a record. A damaged file gives the same answer as an undecryptable
  // one.
  write_bytes(a / "sync-ck-chain.bin", sc::Bytes{1, 2, 3});
  EXPECT_TRUE(std::holds_alternative<NeedsPassphrase>(resolve_content_key(a, cloud, load_settings(a))));
}

TEST_F(KeyStateTest, WithoutAMasterKeyTheKeyLivesInMemoryOnly) {
  SyncCrypto earlier = fast_group("pw");
  ASSERT_TRUE(fs::exists(a / "sync-ck-chain.bin"));
  // There is no init_encryption_key after this reset, so sealing fails inside persist_chain.
  crypto::reset_for_testing();
  persist_chain(a, earlier);
  // The earlier record must go, although the call itself succeeds without writing a new one.
  EXPECT_FALSE(fs::exists(a / "sync-ck-chain.bin"));
  EXPECT_TRUE(std::holds_alternative<NeedsPassphrase>(resolve_content_key(a, cloud, load_settings(a))));
  EXPECT_TRUE(std::holds_alternative<NoGroup>(resolve_content_key(a, root.path / "nowhere", load_settings(a))));
}

TEST_F(KeyStateTest, SlotlessStatesTakeTheCloudSlot) {
  SyncCrypto group = fast_group("pw");
  // Holds the group's key but no slot, as the empty first argument shows.
  SyncCrypto bare(std::nullopt, group.content_key(), false);
  persist_chain(b, bare);
  auto resolved = resolve_content_key(b, cloud, load_settings(b));
  ASSERT_TRUE(std::holds_alternative<Ready>(resolved));
  // The stored record had no slot, so this one can only come from the published header.
  EXPECT_EQ(std::get<Ready>(resolved).state.slot(), group.slot());
  EXPECT_TRUE(std::get<Ready>(resolved).state.group_flag());
  // A missing header leaves the state as it was.
  adopt_remote_slot(bare, root.path / "nowhere");
  EXPECT_FALSE(bare.slot());
}

TEST_F(KeyStateTest, PassErrorsAreCutAtThreeHundredCharacters) {
  record_pass_error(a, std::string(400, 'e'));
  EXPECT_EQ(load_settings(a).last_pass_error, std::string(300, 'e'));
  std::string letters;
  // Each letter takes two bytes in UTF-8. The 300 letters fill 600 bytes, so a limit counted in
  // bytes would keep only 150 of them; here all stay and only the tail is cut.
  for (int i = 0; i < 300; ++i) letters += "\xC3\xA9";
  record_pass_error(a, letters + "tail");
  EXPECT_EQ(load_settings(a).last_pass_error, letters);
  clear_pass_error(a);
  EXPECT_EQ(load_settings(a).last_pass_error, std::nullopt);

  // Clearing when nothing is stored does not rewrite the file.
  auto path = a / "sync-settings.json";
  // Moving the time back an hour makes a rewrite visible even where file times are coarse.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(path, old);
  clear_pass_error(a);
  EXPECT_EQ(fs::last_write_time(path), old);
}

TEST_F(KeyStateTest, DisablingKeepsOrRemovesTheGroupAsAsked) {
  fast_group("pw");
  fs::create_directories(cloud / "blobs");
  write_bytes(cloud / "blobs" / "abc", sc::Bytes{1});
  // Filled with values other than the defaults, so the checks can tell clearing one field from
  // resetting all of them.
  SyncSettings on{true, true, 1, false, std::string("old"), 2, 5};
  save_settings(a, on);
  SyncSettings off = on;
  off.enabled = false;

  EXPECT_EQ(disable_sync(a, cloud, false), "Stopped publishing. Your other devices keep syncing.");
  EXPECT_EQ(load_settings(a), off);
  save_settings(a, on);
  // Deletion was asked for, but without a cloud folder the call only switches sync off, and the
  // chain file and artifact stay.
  EXPECT_EQ(disable_sync(a, std::nullopt, true), "Stopped publishing (no cloud container was present).");
  EXPECT_EQ(load_settings(a), off);
  EXPECT_TRUE(fs::exists(a / "sync-ck-chain.bin"));
  EXPECT_TRUE(fs::exists(cloud / "snapshot.db.enc"));

  // Saved again because the previous call cleared enabled, so the full reset starts from the same
  // settings.
  save_settings(a, on);
  EXPECT_EQ(disable_sync(a, cloud, true),
            "Stopped publishing and deleted the cloud snapshot and blob store (1 snapshot file(s)).");
  EXPECT_EQ(load_settings(a), SyncSettings{});
  EXPECT_FALSE(fs::exists(a / "sync-ck-chain.bin"));
  EXPECT_FALSE(fs::exists(cloud / "snapshot.db.enc"));
  EXPECT_FALSE(fs::exists(cloud / "blobs"));

  log::LogCapture logs(log::Level::Warn);
  // Everything is already gone. A missing artifact or blob folder must count as nothing to do, not
  // as a failure worth a warning.
  EXPECT_EQ(disable_sync(a, cloud, true),
            "Stopped publishing and deleted the cloud snapshot and blob store (0 snapshot file(s)).");
  EXPECT_TRUE(logs.lines().empty()) << logs.text();
}

TEST_F(KeyStateTest, OnlyAForeignGroupSlotCountsAsARejectedKey) {
  SyncCrypto group = fast_group("pw");
  std::string content = "attachment bytes";
  std::string id = blake3_hex(content);
  sc::Bytes blob = sc::encrypt_blob(group.content_key(), id, sc::as_bytes(content));
  sc::Bytes damaged = blob;
  // A single flipped bit at the end is enough to make authentication fail under the right key.
  damaged.back() ^= 1;
  auto kind_error = [&](const sc::Bytes& bytes, const SyncCrypto& state) -> sc::SyncCryptoError {
    try {
      sc::decrypt_blob(state.content_key(), id, bytes);
    } catch (const sc::SyncCryptoError& e) {
      return e;
    }
    return sc::SyncCryptoError::corrupt("<none>");
  };

  // The group's own key on a damaged blob: the blob is damaged, the key stays.
  EXPECT_EQ(classify_decrypt_failure(kind_error(damaged, group), group, cloud), DecryptFailure::DamagedData);
  // An encryption error of a kind other than Auth, followed by a plain Error with no kind: neither
  // says anything about the key.
  EXPECT_EQ(classify_decrypt_failure(sc::SyncCryptoError::hash_mismatch("a", "b"), group, cloud),
            DecryptFailure::DamagedData);
  EXPECT_EQ(classify_decrypt_failure(Error("disk full"), group, cloud), DecryptFailure::DamagedData);

  // Another group now publishes into the folder: this device's key is no longer the group's.
  SyncCrypto other = SyncCrypto::bootstrap_with_params("other", kFast);
  // Overwrites the artifact, so the header in the folder now carries the other group's slot.
  publish(other, cloud, "theirs");
  sc::Bytes theirs = sc::encrypt_blob(other.content_key(), id, sc::as_bytes(content));
  // Both conditions hold only here: an Auth failure, and a published slot that is not this state's
  // own.
  EXPECT_EQ(classify_decrypt_failure(kind_error(theirs, group), group, cloud), DecryptFailure::KeyRejected);

  // A damaged or missing artifact is no evidence against the key.
  write_bytes(cloud / "snapshot.db.enc", sc::Bytes(10, 0));
  // The error is the same as in the rejected case; only the evidence in the cloud folder has
  // changed.
  EXPECT_EQ(classify_decrypt_failure(kind_error(theirs, group), group, cloud), DecryptFailure::DamagedData);
  fs::remove(cloud / "snapshot.db.enc");
  EXPECT_EQ(classify_decrypt_failure(kind_error(theirs, group), group, cloud), DecryptFailure::DamagedData);
}

}  // namespace
}  // namespace lumadrift::app::sync_crypto_state
