#pragma once
// Custody of a sync group's content key: 32 random bytes made once per group, wrapped under the
// passphrase (Argon2id, RFC 9106 v0x13, 32-byte output) in the key slot that every artifact header
// carries, and encoded for the device's chain file ("LDCRYPTOST" record, version 3 written, 2 read).
// Computation and the secure random source only: no files, settings or log lines here.
//
// A key state is a plain value (copy or move it); a slot is added at most once and the group flag
// can only become set.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "agent-core/src/sync_crypto/aead.h"
#include "agent-core/src/sync_crypto/artifact.h"

namespace lumadrift::agent::sync_crypto {

struct ArgonParams {
  uint32_t m = 65536;  // KiB
  uint32_t t = 3;
  uint32_t p = 1;
};
// The costs of every slot this program creates.
inline constexpr ArgonParams kDefaultArgonParams{65536, 3, 1};

// The passphrase without leading and trailing white space (ASCII and Unicode spaces); every key
// derivation's caller trims first, so " words " and "words" open the same slot.
std::string_view trim_passphrase(std::string_view passphrase);

// Twelve words of the built-in 256-word list joined by single spaces (96 bits).
std::string generate_passphrase();
// The key-encryption key. Corrupt("argon2 params: {}") for costs outside RFC 9106's limits or above
// this program's bounds; Corrupt("argon2: {}") when the computation fails.
Key argon2_derive(std::span<const uint8_t> passphrase, const std::array<uint8_t, 16>& salt, const ArgonParams& params);
ArgonSlot wrap_ck(const Key& content_key, std::string_view passphrase, const ArgonParams& params);
// Corrupt("slot payload has wrong length") unless `wrapped` is 60 bytes; Auth for a wrong passphrase.
Key unwrap_ck(const ArgonSlot& slot, std::string_view passphrase);

class SyncCrypto {
 public:
  // InvalidPassphrase("must not be empty") for a blank passphrase. Blocks for one Argon2id run.
  static SyncCrypto bootstrap(std::string_view passphrase);
  static SyncCrypto bootstrap_with_params(std::string_view passphrase, const ArgonParams& params);
  // WrongPassphrase for a blank passphrase or any unwrapping failure; Corrupt("artifact carries no
  // slot") for a header without one.
  static SyncCrypto from_passphrase(const ArtifactHeader& header, std::string_view passphrase, bool group_flag);
  // A state from its parts (tests, and the engine's own copies).
  SyncCrypto(std::optional<ArgonSlot> slot, const Key& content_key, bool group_flag)
      : slot_(std::move(slot)), content_key_(content_key), group_flag_(group_flag) {}

  // Takes the header's first slot when this state has none; ORs in the header's group flag.
  void adopt_slot_from(const ArtifactHeader& header);
  // A header for publishing and its fresh 16-byte stream salt; BadChain when this state has no slot.
  std::pair<ArtifactHeader, std::array<uint8_t, 16>> build_header(std::string sync_version,
                                                                  uint64_t schema_version) const;
  // "v1:" + Base64 of the content key (47 characters): the only text form of the key.
  std::string synchronizable_item_value() const;
  // Whether `header` carries this state's own slot: then this state's key is the group's key and a
  // failure to decrypt the group's data means damaged data, not a rejected key.
  bool holds_slot_of(const ArtifactHeader& header) const;

  // The version-3 chain record around `sealed_key` (the caller's sealing of the key item text).
  Bytes encode_state(std::string_view sealed_key) const;
  // nullopt when the record holds no usable key (empty or non-ASCII sealed key, `unseal` failing,
  // not a "v1:" Base64 key of 32 bytes). Throws Truncated, BadChain("bad state-cache magic"),
  // BadChain("trailing bytes in state cache"), Corrupt("slot payload length out of bounds").
  using Unseal = std::function<std::string(std::string_view sealed)>;
  static std::optional<SyncCrypto> decode_state(std::span<const uint8_t> record, const Unseal& unseal);
  // The version byte of a record that decode_state accepted (2 or 3); nullopt otherwise.
  static std::optional<uint8_t> record_version(std::span<const uint8_t> record);

  const std::optional<ArgonSlot>& slot() const noexcept { return slot_; }
  const Key& content_key() const noexcept { return content_key_; }
  bool group_flag() const noexcept { return group_flag_; }

  bool operator==(const SyncCrypto&) const = default;

 private:
  std::optional<ArgonSlot> slot_;
  Key content_key_;
  bool group_flag_ = false;
};

}  // namespace lumadrift::agent::sync_crypto
