/*
 * Answers whether a model may judge, from the cache or by running a probe. Both ways of asking
 * meet in `get_or_probe`, where a semaphore per key lets one probe run at a time. `locks_mutex_`
 * guards only the two tables and is not held while a probe works.
 */
#include "agent-core/src/judgment/host.h"

#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::agent::judgment {

std::shared_ptr<runtime::Semaphore> EligibilityStore::probe_lock(const std::string& key) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = probe_locks_[key];
  if (!slot) slot = std::make_shared<runtime::Semaphore>(1);
  return slot;
}

Eligibility EligibilityStore::get_or_probe(const std::string& key, const runtime::CancellationToken& cancel,
                                           const Probe& probe) {
  if (auto hit = cache_.get(key)) return *hit;
  auto lock = probe_lock(key);
  auto permit = lock->acquire(&cancel);
  if (!permit) return Eligibility::no("The capability check was cancelled.", IneligibleCause::Cancelled);
  // The previous holder of the permit may have stored an answer while this caller waited.
  if (auto hit = cache_.get(key)) return *hit;
  auto result = probe();
  // A cancelled probe says nothing reliable about the model, so its result must not answer later
  // callers.
  if (!cancel.is_cancelled()) cache_.insert(key, result);
  return result;
}

std::optional<Eligibility> EligibilityStore::cached_or_probe_later(const std::string& key, Probe probe) {
  if (auto hit = cache_.get(key)) return hit;
  {
    std::lock_guard lock(locks_mutex_);
    if (!background_.insert(key).second) return std::nullopt;
  }
  runtime::spawn([this, key, probe = std::move(probe)] {
    try {
      // A fresh token, so no caller's cancellation ends the shared background check.
      get_or_probe(key, runtime::CancellationToken(), probe);
    } catch (const std::exception& e) {
      LD_LOG_WARN("🛡️ [auto_review] Background capability check failed: {}", e.what());
    } catch (...) {
      LD_LOG_WARN("🛡️ [auto_review] Background capability check failed: {}", "unknown error");
    }
    // Reached after a failure too, because the handlers above swallow it; otherwise the key would
    // stay marked and block later background probes.
    std::lock_guard lock(locks_mutex_);
    background_.erase(key);
  });
  return std::nullopt;
}

bool EligibilityStore::raise_budget(const std::string& key, uint32_t tokens) {
  auto entry = cache_.get(key);
  if (!entry || !entry->eligible || entry->settings.max_tokens >= tokens) return false;
  entry->settings.max_tokens = tokens;
  cache_.insert(key, *entry);
  return true;
}

}  // namespace lumadrift::agent::judgment
