#include "agent-core/src/sync_crypto/sync_crypto.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/passphrase_words.h"
#include "agent-core/src/sync_crypto/testing/crypto_fixtures.h"
#include "platform/base/encoding.h"

namespace lumadrift::agent::sync_crypto {
namespace {

using Kind = SyncCryptoError::Kind;
using testing::failure_of;

// Cheap costs for the tests that are not about the costs themselves.
constexpr ArgonParams kFast{64, 1, 1};

ArtifactHeader header_with(std::optional<ArgonSlot> slot, bool flag = false) {
  ArtifactHeader h;
  h.sync_version = "1:x";
  if (slot) h.slots = {*slot};
  h.group_flag = flag;
  return h;
}

TEST(SyncCryptoErrorText, DisplaysEachKindAndKeepsItThroughContext) {
  EXPECT_STREQ(SyncCryptoError::corrupt("empty chunk stream").what(),
               "artifact is corrupt or foreign: empty chunk stream");
  EXPECT_STREQ(SyncCryptoError::truncated().what(), "unexpected end of data");
  EXPECT_STREQ(SyncCryptoError::invalid_passphrase("must not be empty").what(),
               "invalid sync passphrase: must not be empty");
  EXPECT_STREQ(SyncCryptoError::unsupported_format(513).what(), "unsupported transport format version 513");
  EXPECT_STREQ(SyncCryptoError::hash_mismatch("aa", "bb").what(), "content hash mismatch: expected aa, got bb");
  EXPECT_STREQ(SyncCryptoError::bad_chain("x").what(), "malformed content-key chain: x");
  EXPECT_STREQ(SyncCryptoError::wrong_passphrase().what(), "wrong passphrase");
  EXPECT_STREQ(SyncCryptoError::auth().what(), "decryption failed (wrong key or tampered data)");
  auto io = SyncCryptoError::io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(std::string(io.what()), "io error: " + std::make_error_code(std::errc::permission_denied).message());
  EXPECT_TRUE(io.io_error().has_value());
  EXPECT_FALSE(SyncCryptoError::auth().io_error().has_value());
  EXPECT_EQ(SyncCryptoError::hash_mismatch("aa", "bb").debug_string(),
            R"(HashMismatch { expected: "aa", actual: "bb" })");

  // Context added on the way up keeps the kind for callers that catch the generic error.
  try {
    try {
      throw SyncCryptoError::wrong_passphrase();
    } catch (Error& e) {
      e.context("unlock");
      throw;
    }
  } catch (const Error& e) {
    EXPECT_EQ(sync_crypto_kind(e), Kind::WrongPassphrase);
    EXPECT_EQ(e.chain(), "unlock: wrong passphrase");
  }
  EXPECT_EQ(sync_crypto_kind(Error("plain")), std::nullopt);
}

TEST(Passphrase, IsTwelveWordsOfAPrefixFreeList) {
  std::set<std::string_view> words(kPassphraseWords.begin(), kPassphraseWords.end());
  ASSERT_EQ(words.size(), 256u);
  EXPECT_TRUE(std::is_sorted(kPassphraseWords.begin(), kPassphraseWords.end()));
  for (auto w : kPassphraseWords) {
    EXPECT_TRUE(w.size() >= 3 && w.size() <= 9) << w;
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << w;
    // Sorted, so a word that is a prefix of another sits right before one that starts with it.
    auto next = words.upper_bound(w);
    if (next != words.end()) {
      EXPECT_FALSE(next->starts_with(w)) << w << " / " << *next;
    }
  }
  std::string a = generate_passphrase();
  EXPECT_EQ(std::count(a.begin(), a.end(), ' '), 11);
  size_t start = 0;
  for (int i = 0; i < 12; ++i) {
    size_t end = a.find(' ', start);
    EXPECT_TRUE(words.count(a.substr(start, end - start))) << a;
    start = end + 1;
  }
  EXPECT_NE(a, generate_passphrase());
}

TEST(Passphrase, TrimsAsciiAndUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(trim_passphrase("  two words \t\n"), "two words");
  EXPECT_EQ(trim_passphrase("\xC2\xA0word\xE3\x80\x80"), "word");
  EXPECT_EQ(trim_passphrase(" \xE2\x80\x83 "), "");
  EXPECT_EQ(trim_passphrase("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Argon2, RefusesCostsOutsideTheStandardAndAboveOurBounds) {
  std::array<uint8_t, 16> salt{};
  for (ArgonParams p : {ArgonParams{7, 1, 1}, ArgonParams{64, 1, 9}, ArgonParams{64, 0, 1}, ArgonParams{64, 1, 0},
                        ArgonParams{kMaxArgonMemoryKib + 1, 1, 1}, ArgonParams{64, kMaxArgonTime + 1, 1},
                        ArgonParams{1024, 1, kMaxArgonLanes + 1}}) {
    auto e = failure_of([&] { argon2_derive(as_bytes("pw"), salt, p); });
    EXPECT_EQ(e.kind(), Kind::Corrupt);
    EXPECT_TRUE(e.detail().starts_with("argon2 params: ")) << e.detail();
  }
  // RFC 9106 reference vector shape: same inputs, same key; another salt, another key.
  auto a = argon2_derive(as_bytes("pw"), salt, kFast);
  EXPECT_EQ(a, argon2_derive(as_bytes("pw"), salt, kFast));
  salt[0] = 1;
  EXPECT_NE(a, argon2_derive(as_bytes("pw"), salt, kFast));
}

TEST(KeyCustody, BootstrapsWithTheStandardCostsAndUnwrapsOnlyWithItsPassphrase) {
  SyncCrypto state = SyncCrypto::bootstrap("correct horse");
  EXPECT_TRUE(state.group_flag());
  ASSERT_TRUE(state.slot());
  EXPECT_EQ(state.slot()->m, 65536u);
  EXPECT_EQ(state.slot()->t, 3u);
  EXPECT_EQ(state.slot()->p, 1u);
  EXPECT_EQ(state.slot()->wrapped.size(), 60u);
  EXPECT_EQ(unwrap_ck(*state.slot(), "correct horse"), state.content_key());
  EXPECT_EQ(failure_of([&] { unwrap_ck(*state.slot(), "wrong horse"); }).kind(), Kind::Auth);

  std::string item = state.synchronizable_item_value();
  EXPECT_EQ(item.size(), 47u);
  EXPECT_TRUE(item.starts_with("v1:"));
  EXPECT_TRUE(item.ends_with("="));
}

TEST(KeyCustody, BlankPassphrasesAreRefused) {
  auto e = failure_of([] { SyncCrypto::bootstrap_with_params("   ", kFast); });
  EXPECT_EQ(e.kind(), Kind::InvalidPassphrase);
  EXPECT_EQ(e.detail(), "must not be empty");
  for (std::string_view blank : {"", "  ", "\t\xC2\xA0"}) {
    EXPECT_EQ(failure_of([&] { SyncCrypto::from_passphrase(header_with(std::nullopt), blank, true); }).kind(),
              Kind::WrongPassphrase);
  }
  auto no_slot = failure_of([] { SyncCrypto::from_passphrase(header_with(std::nullopt), "pw", true); });
  EXPECT_EQ(no_slot.detail(), "artifact carries no slot");
}

TEST(KeyCustody, JoiningReportsEveryUnwrapFailureAsAWrongPassphrase) {
  SyncCrypto creator = SyncCrypto::bootstrap_with_params("pass", kFast);
  SyncCrypto joined = SyncCrypto::from_passphrase(header_with(creator.slot(), false), "pass", true);
  EXPECT_EQ(joined.content_key(), creator.content_key());
  EXPECT_EQ(joined.slot(), creator.slot());
  EXPECT_TRUE(joined.group_flag());

  EXPECT_EQ(failure_of([&] { SyncCrypto::from_passphrase(header_with(creator.slot()), "Pass", true); }).kind(),
            Kind::WrongPassphrase);
  ArgonSlot short_slot = *creator.slot();
  short_slot.wrapped.pop_back();
  EXPECT_EQ(failure_of([&] { SyncCrypto::from_passphrase(header_with(short_slot), "pass", true); }).kind(),
            Kind::WrongPassphrase);
  EXPECT_EQ(failure_of([&] { unwrap_ck(short_slot, "pass"); }).detail(), "slot payload has wrong length");
  ArgonSlot bad_costs = *creator.slot();
  bad_costs.t = 0;
  EXPECT_EQ(failure_of([&] { SyncCrypto::from_passphrase(header_with(bad_costs), "pass", true); }).kind(),
            Kind::WrongPassphrase);
}

TEST(KeyCustody, AdoptsASlotOnceAndOnlyEverSetsTheFlag) {
  Key key{};
  ArgonSlot mine = SyncCrypto::bootstrap_with_params("a", kFast).slot().value();
  ArgonSlot theirs = SyncCrypto::bootstrap_with_params("b", kFast).slot().value();

  SyncCrypto bare(std::nullopt, key, false);
  bare.adopt_slot_from(header_with(theirs, true));
  EXPECT_EQ(bare.slot(), theirs);
  EXPECT_TRUE(bare.group_flag());
  bare.adopt_slot_from(header_with(mine, false));
  EXPECT_EQ(bare.slot(), theirs);
  EXPECT_TRUE(bare.group_flag());

  SyncCrypto own(mine, key, false);
  EXPECT_TRUE(own.holds_slot_of(header_with(mine)));
  EXPECT_FALSE(own.holds_slot_of(header_with(theirs)));
  own.adopt_slot_from(header_with(theirs, false));
  EXPECT_EQ(own.slot(), mine);
  EXPECT_FALSE(own.group_flag());
}

// A reversible stand-in for the master-key seal.
std::string fake_seal(std::string_view item) { return "sealed:" + std::string(item); }
std::string fake_unseal(std::string_view sealed) {
  if (!sealed.starts_with("sealed:")) throw Error("cannot unseal");
  return std::string(sealed.substr(7));
}

TEST(ChainRecord, RoundTripsWithAndWithoutSlot) {
  Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  ArgonSlot slot = SyncCrypto::bootstrap_with_params("a", kFast).slot().value();
  for (const SyncCrypto& state : {SyncCrypto(slot, key, true), SyncCrypto(std::nullopt, key, false)}) {
    Bytes record = state.encode_state(fake_seal(state.synchronizable_item_value()));
    EXPECT_EQ(std::string(record.begin(), record.begin() + 10), "LDCRYPTOST");
    EXPECT_EQ(record[10], 3);
    EXPECT_EQ(SyncCrypto::decode_state(record, fake_unseal), state);
    EXPECT_EQ(SyncCrypto::record_version(record), 3);
    // A seal this device cannot open leaves no usable key, which is not an error.
    EXPECT_EQ(SyncCrypto::decode_state(record, [](std::string_view) -> std::string { throw Error("no key"); }),
              std::nullopt);
  }
  // Sealed texts that cannot hold a key.
  SyncCrypto state(slot, key, true);
  for (std::string sealed :
       {std::string(""), std::string("sealed:v1:AAAA"), std::string("sealed:v2:") + base64_encode(std::span(key)),
        std::string("sealed:\xC3\xA9")}) {
    EXPECT_EQ(SyncCrypto::decode_state(state.encode_state(sealed), fake_unseal), std::nullopt) << sealed;
  }
}

TEST(ChainRecord, ReadsTheOlderClearKeyForm) {
  Key key;
  key.fill(0x5A);
  ArgonSlot slot = SyncCrypto::bootstrap_with_params("a", kFast).slot().value();
  SyncCrypto state(slot, key, true);
  Bytes v2(std::string_view("LDCRYPTOST").begin(), std::string_view("LDCRYPTOST").end());
  v2.push_back(2);
  v2.insert(v2.end(), key.begin(), key.end());
  Bytes v3 = state.encode_state("x");
  // Everything after the sealed key (slot and flag) is laid out alike.
  v2.insert(v2.end(), v3.begin() + 14, v3.end());
  EXPECT_EQ(v2[43], 1);
  EXPECT_EQ(SyncCrypto::decode_state(v2, [](std::string_view) -> std::string { throw Error("unused"); }), state);
  EXPECT_EQ(SyncCrypto::record_version(v2), 2);
}

TEST(ChainRecord, RefusesMalformedRecords) {
  Key key{};
  ArgonSlot slot;
  slot.wrapped.assign(60, 1);
  Bytes valid = SyncCrypto(slot, key, true).encode_state("s");
  size_t slot_len_at = 13 + 1 + 1 + 16 + 12;  // magic+version, length, "s", present byte, salt, costs

  EXPECT_EQ(failure_of([&] { SyncCrypto::decode_state(std::span(valid).first(10), fake_unseal); }).kind(),
            Kind::Truncated);
  Bytes v4 = valid;
  v4[10] = 4;
  EXPECT_EQ(failure_of([&] { SyncCrypto::decode_state(v4, fake_unseal); }).detail(), "bad state-cache magic");
  Bytes trailing = valid;
  trailing.push_back(0);
  EXPECT_EQ(failure_of([&] { SyncCrypto::decode_state(trailing, fake_unseal); }).detail(),
            "trailing bytes in state cache");
  Bytes no_wrapped = valid;
  no_wrapped[slot_len_at] = 0;
  no_wrapped[slot_len_at + 1] = 0;
  auto e = failure_of([&] { SyncCrypto::decode_state(no_wrapped, fake_unseal); });
  EXPECT_EQ(e.kind(), Kind::Corrupt);
  EXPECT_EQ(e.detail(), "slot payload length out of bounds");
  for (size_t cut = 11; cut < valid.size(); ++cut) {
    EXPECT_EQ(failure_of([&] { SyncCrypto::decode_state(std::span(valid).first(cut), fake_unseal); }).kind(),
              Kind::Truncated)
        << cut;
  }
  // Any non-zero presence or flag byte counts as set.
  Bytes loose =
      SyncCrypto(slot, key, false).encode_state(fake_seal(SyncCrypto(slot, key, false).synchronizable_item_value()));
  loose[13 + loose[11]] = 7;
  loose.back() = 2;
  auto decoded = SyncCrypto::decode_state(loose, fake_unseal);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->slot());
  EXPECT_TRUE(decoded->group_flag());
}

}  // namespace
}  // namespace lumadrift::agent::sync_crypto
