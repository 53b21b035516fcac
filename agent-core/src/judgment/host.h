#pragma once
// The process-wide record of which models may act as the judge, and the cache-and-probe routine that
// fills it: one probe per judge identity at a time (later callers wait for it and take its answer),
// each waiter honouring its own cancellation.
//
// Results that say the model could not be reached or was rate-limited describe a passing state of
// the network or the account, so they are kept for a few minutes only; every other result is kept
// until the process ends or a re-check removes it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "agent-core/src/judgment/engine.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/semaphore.h"

namespace lumadrift::agent::judgment {

class EligibilityStore {
 public:
  using Probe = std::function<Eligibility()>;

  // A cached answer at once; otherwise waits for the key's probe slot (or the token), looks again,
  // and runs the probe. A result produced under cancellation is returned but not kept.
  Eligibility get_or_probe(const std::string& key, const runtime::CancellationToken& cancel, const Probe& probe);
  // The cached answer when there is one; otherwise starts `probe` on the task pool (unless a
  // background probe of the key is already running) and answers nothing, so that the caller never
  // waits for a model that may take minutes to answer. The background answer is kept like any other.
  std::optional<Eligibility> cached_or_probe_later(const std::string& key, Probe probe);
  // Raises the output bound of a cached eligible entry; true when it changed.
  bool raise_budget(const std::string& key, uint32_t tokens);

  EligibilityCache& cache() { return cache_; }

 private:
  std::shared_ptr<runtime::Semaphore> probe_lock(const std::string& key);

  EligibilityCache cache_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<runtime::Semaphore>> probe_locks_;
  std::set<std::string> background_;  // keys with a background probe running, behind locks_mutex_
};

}  // namespace lumadrift::agent::judgment
