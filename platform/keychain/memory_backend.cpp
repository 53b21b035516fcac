/*
 * Keeps secrets in a mutex-guarded map keyed by service and account, with one optional message
 * that makes reads fail and another for writes. While a message is set, calls of its kind throw
 * before they touch the map, so clearing it with nullopt brings the earlier entries back.
 */
#include "platform/keychain/secret_backend.h"

namespace lumadrift::keychain {

std::optional<std::string> MemoryBackend::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  // Counted ahead of the failure check, so a get() that throws is included in read_count().
  ++reads_;
  if (read_failure_) throw BackendError(BackendError::Kind::Access, *read_failure_);
  auto it = entries_.find(std::pair<std::string, std::string>(service, account));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryBackend::set(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (write_failure_) throw BackendError(BackendError::Kind::Access, *write_failure_);
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
}

bool MemoryBackend::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  // Removal counts as a write and throws even when the entry does not exist.
  if (write_failure_) throw BackendError(BackendError::Kind::Access, *write_failure_);
  return entries_.erase(std::pair<std::string, std::string>(service, account)) > 0;
}

void MemoryBackend::fail_reads(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(message);
}

void MemoryBackend::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(message);
}

size_t MemoryBackend::read_count() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace lumadrift::keychain
