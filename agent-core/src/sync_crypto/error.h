#pragma once
// The one error of the sync encryption layer. It is a lumadrift::Error whose top message is the
// display text below, so callers that only report it need nothing more; callers that must tell a
// rejected key from damaged data catch SyncCryptoError (or dynamic_cast an Error) and read kind().
// Wrapping it in context with `e.context(...)` followed by a bare `throw;` keeps the kind.
//
//   Corrupt            "artifact is corrupt or foreign: {detail}"
//   Truncated          "unexpected end of data"
//   InvalidPassphrase  "invalid sync passphrase: {detail}"
//   UnsupportedFormat  "unsupported transport format version {n}"
//   HashMismatch       "content hash mismatch: expected {expected}, got {actual}"
//   BadChain           "malformed content-key chain: {detail}"
//   WrongPassphrase    "wrong passphrase"
//   Auth               "decryption failed (wrong key or tampered data)"
//   Io                 "io error: {system message}"   (the only kind with a cause: io_error())

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/base/error.h"

namespace lumadrift::agent::sync_crypto {

class SyncCryptoError : public Error {
 public:
  enum class Kind {
    Corrupt,
    Truncated,
    InvalidPassphrase,
    UnsupportedFormat,
    HashMismatch,
    BadChain,
    WrongPassphrase,
    Auth,
    Io
  };

  static SyncCryptoError corrupt(std::string detail);
  static SyncCryptoError truncated();
  static SyncCryptoError invalid_passphrase(std::string detail);
  static SyncCryptoError unsupported_format(uint16_t version);
  static SyncCryptoError hash_mismatch(std::string expected, std::string actual);
  static SyncCryptoError bad_chain(std::string detail);
  static SyncCryptoError wrong_passphrase();
  static SyncCryptoError auth();
  static SyncCryptoError io(std::error_code cause);

  Kind kind() const noexcept { return kind_; }
  // Corrupt, InvalidPassphrase, BadChain: the text; HashMismatch: the expected id; else empty.
  const std::string& detail() const noexcept { return detail_; }
  // HashMismatch: the digest that was computed; else empty.
  const std::string& actual() const noexcept { return actual_; }
  // UnsupportedFormat: the version that was read; else 0.
  uint16_t format_version() const noexcept { return version_; }
  // Io: the operating system's error (the cause); nullopt for every other kind.
  std::optional<std::error_code> io_error() const;
  // Variant name and payload for logs and test failures: Truncated, Corrupt("x"),
  // UnsupportedFormat(2), HashMismatch { expected: "a", actual: "b" }, Io(<message>).
  std::string debug_string() const;

 private:
  SyncCryptoError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind_;
  std::string detail_;
  std::string actual_;
  uint16_t version_ = 0;
  std::error_code io_;
};

// The kind of a SyncCryptoError carried by `e`, or nullopt when `e` is some other error.
std::optional<SyncCryptoError::Kind> sync_crypto_kind(const Error& e);

}  // namespace lumadrift::agent::sync_crypto
