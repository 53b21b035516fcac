/*
 * Builds the sync layer's errors, one factory per kind, and reads them back. The class's
 * constructor is private, so these factories tie each kind to its message text and fill only the
 * payload fields that kind uses; the others keep their empty or zero defaults. debug_string and
 * io_error choose by kind which of those fields to show.
 */
#include "agent-core/src/sync_crypto/error.h"

#include <fmt/format.h>

#include "platform/base/debug_quote.h"

namespace lumadrift::agent::sync_crypto {

SyncCryptoError SyncCryptoError::corrupt(std::string detail) {
  // The message is formatted from detail before the next line moves it away; swapping the two
  // would leave the message without its text. The other factories that take strings depend on the
  // same order.
  SyncCryptoError e(Kind::Corrupt, fmt::format("artifact is corrupt or foreign: {}", detail));
  e.detail_ = std::move(detail);
  return e;
}

SyncCryptoError SyncCryptoError::truncated() { return SyncCryptoError(Kind::Truncated, "unexpected end of data"); }

SyncCryptoError SyncCryptoError::invalid_passphrase(std::string detail) {
  SyncCryptoError e(Kind::InvalidPassphrase, fmt::format("invalid sync passphrase: {}", detail));
  e.detail_ = std::move(detail);
  return e;
}

SyncCryptoError SyncCryptoError::unsupported_format(uint16_t version) {
  SyncCryptoError e(Kind::UnsupportedFormat, fmt::format("unsupported transport format version {}", version));
  e.version_ = version;
  return e;
}

SyncCryptoError SyncCryptoError::hash_mismatch(std::string expected, std::string actual) {
  SyncCryptoError e(Kind::HashMismatch, fmt::format("content hash mismatch: expected {}, got {}", expected, actual));
  // The expected id shares the detail_ field with the text of other kinds, so read it together
  // with kind().
  e.detail_ = std::move(expected);
  e.actual_ = std::move(actual);
  return e;
}

SyncCryptoError SyncCryptoError::bad_chain(std::string detail) {
  SyncCryptoError e(Kind::BadChain, fmt::format("malformed content-key chain: {}", detail));
  e.detail_ = std::move(detail);
  return e;
}

SyncCryptoError SyncCryptoError::wrong_passphrase() {
  return SyncCryptoError(Kind::WrongPassphrase, "wrong passphrase");
}

SyncCryptoError SyncCryptoError::auth() {
  return SyncCryptoError(Kind::Auth, "decryption failed (wrong key or tampered data)");
}

SyncCryptoError SyncCryptoError::io(std::error_code cause) {
  SyncCryptoError e(Kind::Io, fmt::format("io error: {}", cause.message()));
  // The code is kept beside the text so that callers can compare it, for instance with ENOENT,
  // without parsing the message.
  e.io_ = cause;
  return e;
}

std::optional<std::error_code> SyncCryptoError::io_error() const {
  // A default error_code means success, so returning it for other kinds would look like an I/O
  // result.
  if (kind_ != Kind::Io) return std::nullopt;
  return io_;
}

std::string SyncCryptoError::debug_string() const {
  // There is no default case, so compilers that warn about unhandled enumerators can point out a
  // newly added kind.
  switch (kind_) {
    case Kind::Corrupt: return fmt::format("Corrupt({})", debug_quote(detail_));
    case Kind::Truncated: return "Truncated";
    case Kind::InvalidPassphrase: return fmt::format("InvalidPassphrase({})", debug_quote(detail_));
    case Kind::UnsupportedFormat: return fmt::format("UnsupportedFormat({})", version_);
    case Kind::HashMismatch:
      // The doubled braces are fmt escapes and print as single ones.
      return fmt::format("HashMismatch {{ expected: {}, actual: {} }}", debug_quote(detail_), debug_quote(actual_));
    case Kind::BadChain: return fmt::format("BadChain({})", debug_quote(detail_));
    case Kind::WrongPassphrase: return "WrongPassphrase";
    case Kind::Auth: return "Auth";
    case Kind::Io: return fmt::format("Io({})", io_.message());
  }
  return "Unknown";
}

std::optional<SyncCryptoError::Kind> sync_crypto_kind(const Error& e) {
  // The pointer form of dynamic_cast gives null for another error type, where the reference form
  // would throw std::bad_cast.
  if (auto* s = dynamic_cast<const SyncCryptoError*>(&e)) return s->kind();
  return std::nullopt;
}

}  // namespace lumadrift::agent::sync_crypto
