/*
 * Judges each round of memory samples: page processes count in full, network processes by their
 * growth over the lowest value seen. Passing the limit first asks for the renders to end and
 * starts a countdown; a network process is named for ending only if the total stays over until the
 * last round.
 */
#include "platform/shell/fetch/network_memory_limit.h"

#include <algorithm>

namespace lumadrift::shell {

uint64_t NetworkMemoryLimit::growth(const NetworkProcessSample& sample) {
  auto [it, fresh] = lowest_.try_emplace(sample.process.pid, sample.process, sample.bytes);
  // The kernel may reuse a pid, so a different process under it starts from its own size.
  if (!fresh && !(it->second.first == sample.process)) it->second = {sample.process, sample.bytes};
  it->second.second = std::min(it->second.second, sample.bytes);
  return sample.bytes - it->second.second;
}

NetworkMemoryVerdict NetworkMemoryLimit::measure(const std::vector<NetworkProcessSample>& samples, size_t renders) {
  NetworkMemoryVerdict verdict;
  uint64_t taken = 0;
  std::vector<ChildProcess> over_and_own;
  for (const auto& sample : samples) {
    if (sample.page) {
      taken += sample.bytes;
      continue;
    }
    const uint64_t grown = growth(sample);
    taken += grown;
    if (grown > limit_ && !sample.main_views) over_and_own.push_back(sample.process);
  }
  // With a limit of 320 MB, three renders may take 960 MB together; none still leaves 320 MB.
  const bool over = taken > limit_ * std::max<size_t>(renders, 1);
  // Processes that have ended are forgotten.
  std::erase_if(lowest_, [&](const auto& entry) {
    return std::none_of(samples.begin(), samples.end(),
                        [&](const auto& s) { return !s.page && s.process == entry.second.first; });
  });
  if (drain_left_ > 0) {
    if (!over) {
      drain_left_ = 0;
    } else if (--drain_left_ == 0) {
      verdict.to_end = std::move(over_and_own);
    }
    return verdict;
  }
  if (over) {
    verdict.end_renders = renders > 0;
    drain_left_ = drain_rounds_;
  }
  return verdict;
}

}  // namespace lumadrift::shell
