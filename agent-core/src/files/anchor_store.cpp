/*
 * Remembers a hash of the last text recorded per file and, apart from that, how often the same
 * no-op edit was tried. record_anchor stores what check_anchor later compares a text with, and
 * record_noop counts until reset_noop drops the count. Both tables use the keys made by path_key
 * and share one mutex.
 */
#include "agent-core/src/files/anchor_store.h"

#include <deque>
#include <unordered_map>

#include <fmt/format.h>

#include "agent-core/src/files/edit_anchor.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::anchor_store {
namespace {

// Checks compare the full 64-bit hash; the tag is its low 16 bits, which different texts can
// share.
struct ObservedEntry {
  std::string tag;
  uint64_t hash;
};

struct State {
  std::mutex mutex;
  std::deque<std::string> order;
  std::unordered_map<std::string, ObservedEntry> entries;
  std::unordered_map<std::string, std::pair<uint64_t, uint32_t>> noop;
};

State& state() {
  static State s;
  return s;
}

std::string path_key(const std::filesystem::path& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  return utf8_or_replacement(ec ? path.native() : canonical.native());
}

}  // namespace

std::optional<std::string> record_anchor(const std::filesystem::path& path, std::string_view text) {
  if (text.size() > kMaxRecordedBytes) return std::nullopt;
  const uint64_t hash = edit_anchor::content_hash(text);
  std::string tag = fmt::format("{:04x}", hash & 0xFFFF);
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string key = path_key(path);
  // A known file keeps its place in `order`, so recording it again does not delay its eviction,
  // and `order` holds each key once.
  if (!s.entries.count(key)) {
    if (s.order.size() >= kCapacity) {
      s.entries.erase(s.order.front());
      s.order.pop_front();
    }
    s.order.push_back(key);
  }
  s.entries[std::move(key)] = ObservedEntry{tag, hash};
  return tag;
}

AnchorVerdict check_anchor(const std::filesystem::path& path, std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.entries.empty()) return AnchorVerdict::NotObserved;
  const auto it = s.entries.find(path_key(path));
  if (it == s.entries.end()) return AnchorVerdict::NotObserved;
  return it->second.hash == edit_anchor::content_hash(text) ? AnchorVerdict::Unchanged : AnchorVerdict::Changed;
}

NoopAttempt record_noop(const std::filesystem::path& path, uint64_t fingerprint) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto& slot = s.noop[path_key(path)];
  // Fingerprints 7, 7, 7, 8 give 1, 2, 3, 1, and the third call reports a repeat.
  const uint32_t attempts = slot.first == fingerprint && slot.second > 0 ? slot.second + 1 : 1;
  slot = {fingerprint, attempts};
  return {attempts, attempts >= 3};
}

void reset_noop(const std::filesystem::path& path) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.noop.erase(path_key(path));
}

// Separate from the store's mutex, which is not recursive, so the holder can still call the
// functions above.
std::mutex& edit_lock() {
  static std::mutex m;
  return m;
}

}  // namespace lumadrift::agent::anchor_store
