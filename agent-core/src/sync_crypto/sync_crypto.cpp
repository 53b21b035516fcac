#include "agent-core/src/sync_crypto/sync_crypto.h"

#include <argon2.h>

#include <fmt/format.h>

#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/labels.h"
#include "agent-core/src/sync_crypto/passphrase_words.h"
#include "agent-core/src/sync_crypto/reader.h"
#include "platform/base/encoding.h"

namespace lumadrift::agent::sync_crypto {
namespace {

constexpr std::string_view kChainMagic = "LDCRYPTOST";
constexpr uint8_t kChainVersion = 3;
constexpr uint8_t kClearKeyChainVersion = 2;
constexpr size_t kWrappedSize = 12 + 32 + kTagSize;
constexpr size_t kMaxWrapped = 4096;
constexpr std::string_view kItemPrefix = "v1:";

bool blank(std::string_view text) { return trim_passphrase(text).empty(); }

void put_u16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The chain record's fields, read without judging the key; shared by decode_state and record_version.
struct ChainFields {
  uint8_t version = 0;
  Key clear_key{};         // version 2
  std::string sealed_key;  // version 3
  std::optional<ArgonSlot> slot;
  bool group_flag = false;
};

ChainFields read_chain(std::span<const uint8_t> record) {
  if (record.size() < kChainMagic.size() + 1) throw SyncCryptoError::truncated();
  uint8_t version = record[kChainMagic.size()];
  if (!std::equal(kChainMagic.begin(), kChainMagic.end(), record.begin()) ||
      (version != kClearKeyChainVersion && version != kChainVersion)) {
    throw SyncCryptoError::bad_chain("bad state-cache magic");
  }
  Reader r(record);
  r.take(kChainMagic.size() + 1);
  ChainFields f;
  f.version = version;
  if (version == kClearKeyChainVersion) {
    f.clear_key = r.array<32>();
  } else {
    uint16_t s = r.u16();
    auto sealed = r.take(s);
    f.sealed_key.assign(sealed.begin(), sealed.end());
  }
  if (r.u8() != 0) {
    ArgonSlot slot;
    slot.salt = r.array<16>();
    slot.m = r.u32();
    slot.t = r.u32();
    slot.p = r.u32();
    uint16_t n = r.u16();
    if (n == 0 || n > kMaxWrapped) throw SyncCryptoError::corrupt("slot payload length out of bounds");
    auto wrapped = r.take(n);
    slot.wrapped.assign(wrapped.begin(), wrapped.end());
    f.slot = std::move(slot);
  }
  f.group_flag = r.u8() != 0;
  if (r.remaining() != 0) throw SyncCryptoError::bad_chain("trailing bytes in state cache");
  return f;
}

std::optional<Key> key_from_item(std::string_view item) {
  if (!item.starts_with(kItemPrefix)) return std::nullopt;
  auto decoded = base64_decode(item.substr(kItemPrefix.size()));
  if (!decoded || decoded->size() != 32) {
    if (decoded) wipe(*decoded);
    return std::nullopt;
  }
  Key key;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  wipe(*decoded);
  return key;
}

// The length of the white-space character at the start of `text`, 0 when there is none.
size_t space_at(std::string_view text) {
  auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  static constexpr std::string_view kSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                                                 "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                                 "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                                 "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                 "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto s : kSpaces) {
    if (text.starts_with(s)) return s.size();
  }
  return 0;
}

// The length of the white-space character that ends `text`, 0 when there is none.
size_t space_before_end(std::string_view text) {
  for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    if (space_at(text.substr(text.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_passphrase(std::string_view text) {
  while (!text.empty()) {
    size_t n = space_at(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    size_t n = space_before_end(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string generate_passphrase() {
  auto bytes = random_array<12>();
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kPassphraseWords[bytes[i]];
  }
  return out;
}

Key argon2_derive(std::span<const uint8_t> passphrase, const std::array<uint8_t, 16>& salt, const ArgonParams& params) {
  // RFC 9106's limits first, in the library's own words; then this program's ceilings, so a slot
  // from a damaged or foreign artifact cannot ask for more memory or time than a device can give.
  int check = ARGON2_OK;
  if (params.p < ARGON2_MIN_LANES || params.p > ARGON2_MAX_LANES) {
    check = params.p < ARGON2_MIN_LANES ? ARGON2_LANES_TOO_FEW : ARGON2_LANES_TOO_MANY;
  } else if (params.t < ARGON2_MIN_TIME) {
    check = ARGON2_TIME_TOO_SMALL;
  } else if (params.m < ARGON2_MIN_MEMORY || params.m < 8 * static_cast<uint64_t>(params.p)) {
    check = ARGON2_MEMORY_TOO_LITTLE;
  }
  if (check != ARGON2_OK) throw SyncCryptoError::corrupt(fmt::format("argon2 params: {}", argon2_error_message(check)));
  if (params.m > kMaxArgonMemoryKib || params.t > kMaxArgonTime || params.p > kMaxArgonLanes) {
    throw SyncCryptoError::corrupt(fmt::format("argon2 params: costs beyond this program's bounds (m={}, t={}, p={})",
                                               params.m, params.t, params.p));
  }
  Key out;
  int rc = argon2id_hash_raw(params.t, params.m, params.p, passphrase.data(), passphrase.size(), salt.data(),
                             salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) throw SyncCryptoError::corrupt(fmt::format("argon2: {}", argon2_error_message(rc)));
  return out;
}

ArgonSlot wrap_ck(const Key& content_key, std::string_view passphrase, const ArgonParams& params) {
  ArgonSlot slot;
  slot.salt = random_array<16>();
  slot.m = params.m;
  slot.t = params.t;
  slot.p = params.p;
  Key kek = argon2_derive(as_bytes(passphrase), slot.salt, params);
  Nonce nonce = random_array<12>();
  Bytes sealed;
  try {
    sealed = seal(kek, nonce, content_key, as_bytes(labels::kSlot));
  } catch (...) {
    wipe(kek);
    throw;
  }
  wipe(kek);
  slot.wrapped.assign(nonce.begin(), nonce.end());
  slot.wrapped.insert(slot.wrapped.end(), sealed.begin(), sealed.end());
  return slot;
}

Key unwrap_ck(const ArgonSlot& slot, std::string_view passphrase) {
  Key kek = argon2_derive(as_bytes(passphrase), slot.salt, ArgonParams{slot.m, slot.t, slot.p});
  struct Wipe {
    Key& k;
    ~Wipe() { wipe(k); }
  } guard{kek};
  if (slot.wrapped.size() != kWrappedSize) throw SyncCryptoError::corrupt("slot payload has wrong length");
  Nonce nonce;
  std::copy_n(slot.wrapped.begin(), nonce.size(), nonce.begin());
  Bytes plain = open(kek, nonce, std::span(slot.wrapped).subspan(nonce.size()), as_bytes(labels::kSlot));
  if (plain.size() != 32) {
    wipe(plain);
    throw SyncCryptoError::auth();
  }
  Key key;
  std::copy(plain.begin(), plain.end(), key.begin());
  wipe(plain);
  return key;
}

SyncCrypto SyncCrypto::bootstrap(std::string_view passphrase) {
  return bootstrap_with_params(passphrase, kDefaultArgonParams);
}

SyncCrypto SyncCrypto::bootstrap_with_params(std::string_view passphrase, const ArgonParams& params) {
  if (blank(passphrase)) throw SyncCryptoError::invalid_passphrase("must not be empty");
  Key key = random_array<32>();
  ArgonSlot slot = wrap_ck(key, passphrase, params);
  return SyncCrypto(std::move(slot), key, true);
}

SyncCrypto SyncCrypto::from_passphrase(const ArtifactHeader& header, std::string_view passphrase, bool group_flag) {
  if (blank(passphrase)) throw SyncCryptoError::wrong_passphrase();
  if (header.slots.empty()) throw SyncCryptoError::corrupt("artifact carries no slot");
  const ArgonSlot& slot = header.slots.front();
  Key key;
  try {
    key = unwrap_ck(slot, passphrase);
  } catch (const SyncCryptoError&) {
    throw SyncCryptoError::wrong_passphrase();
  }
  return SyncCrypto(slot, key, group_flag);
}

void SyncCrypto::adopt_slot_from(const ArtifactHeader& header) {
  if (!slot_ && !header.slots.empty()) slot_ = header.slots.front();
  group_flag_ = group_flag_ || header.group_flag;
}

std::pair<ArtifactHeader, std::array<uint8_t, 16>> SyncCrypto::build_header(std::string sync_version,
                                                                            uint64_t schema_version) const {
  if (!slot_) throw SyncCryptoError::bad_chain("no wrapped slot on this device — bootstrap or unlock sync first");
  auto salt = random_array<16>();
  ArtifactHeader h;
  h.sync_version = std::move(sync_version);
  h.slots = {*slot_};
  h.schema_version = schema_version;
  h.stream_salt = salt;
  h.key_version = 1;
  h.group_flag = group_flag_;
  return {std::move(h), salt};
}

std::string SyncCrypto::synchronizable_item_value() const {
  return std::string(kItemPrefix) + base64_encode(content_key_);
}

bool SyncCrypto::holds_slot_of(const ArtifactHeader& header) const {
  return slot_ && !header.slots.empty() && header.slots.front() == *slot_;
}

Bytes SyncCrypto::encode_state(std::string_view sealed_key) const {
  Bytes out(kChainMagic.begin(), kChainMagic.end());
  out.push_back(kChainVersion);
  put_u16(out, static_cast<uint16_t>(sealed_key.size()));
  out.insert(out.end(), sealed_key.begin(), sealed_key.end());
  if (slot_) {
    out.push_back(1);
    out.insert(out.end(), slot_->salt.begin(), slot_->salt.end());
    put_u32(out, slot_->m);
    put_u32(out, slot_->t);
    put_u32(out, slot_->p);
    put_u16(out, static_cast<uint16_t>(slot_->wrapped.size()));
    out.insert(out.end(), slot_->wrapped.begin(), slot_->wrapped.end());
  } else {
    out.push_back(0);
  }
  out.push_back(group_flag_ ? 1 : 0);
  return out;
}

std::optional<SyncCrypto> SyncCrypto::decode_state(std::span<const uint8_t> record, const Unseal& unseal) {
  ChainFields f = read_chain(record);
  Key key;
  if (f.version == kClearKeyChainVersion) {
    key = f.clear_key;
    wipe(f.clear_key);
  } else {
    if (f.sealed_key.empty()) return std::nullopt;
    for (unsigned char c : f.sealed_key) {
      if (c > 0x7F) return std::nullopt;
    }
    std::string item;
    try {
      item = unseal(f.sealed_key);
    } catch (...) {
      return std::nullopt;
    }
    auto k = key_from_item(item);
    wipe({reinterpret_cast<uint8_t*>(item.data()), item.size()});
    if (!k) return std::nullopt;
    key = *k;
  }
  return SyncCrypto(std::move(f.slot), key, f.group_flag);
}

std::optional<uint8_t> SyncCrypto::record_version(std::span<const uint8_t> record) {
  try {
    return read_chain(record).version;
  } catch (const SyncCryptoError&) {
    return std::nullopt;
  }
}

}  // namespace lumadrift::agent::sync_crypto
