#pragma once
// Where secrets live: an interface over the operating system's secret store, with the Secret Service
// (libsecret) implementation the program uses and an in-memory one for tests.
//
// An entry is addressed by a service name and an account. Operations block the calling thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace lumadrift::keychain {

// A failure of the store itself. `Kind` tells which step failed so callers can word their errors.
class BackendError : public Error {
 public:
  enum class Kind { Entry, Access };  // Entry: the store refuses the service or account
  BackendError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // nullopt when there is no such entry.
  virtual std::optional<std::string> get(std::string_view service, std::string_view account) = 0;
  virtual void set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // False when there was no such entry.
  virtual bool remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service over D-Bus: items of the default collection with the attributes "service",
// "username" (the account) and "target" = "default", secret content type "text/plain".
std::shared_ptr<SecretBackend> make_secret_service_backend();

// Keeps entries in a map. Reads and writes can be made to fail, to test callers' fallbacks.
class MemoryBackend : public SecretBackend {
 public:
  std::optional<std::string> get(std::string_view service, std::string_view account) override;
  void set(std::string_view service, std::string_view account, std::string_view secret) override;
  bool remove(std::string_view service, std::string_view account) override;

  void fail_reads(std::optional<std::string> message);
  void fail_writes(std::optional<std::string> message);
  // How many get() calls reached the backend.
  size_t read_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
  size_t reads_ = 0;
};

// Remembers nothing: every lookup finds no entry, every store succeeds, every delete finds nothing.
// The stand-in for the real store when tests must not touch the user's keyring.
class ForgetfulBackend : public SecretBackend {
 public:
  std::optional<std::string> get(std::string_view, std::string_view) override { return std::nullopt; }
  void set(std::string_view, std::string_view, std::string_view) override {}
  bool remove(std::string_view, std::string_view) override { return false; }
};

}  // namespace lumadrift::keychain
