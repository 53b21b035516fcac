#pragma once
// The process-wide memory of what the file tools last read or wrote per file (the last 256 files,
// first recorded first evicted), the counter of repeated no-op edits, and the lock that lets one
// edit at a time read, check, write and record. In memory only: a restart forgets everything.
//
// Files are keyed by their canonical path when it resolves, else by the path as given. Every
// operation takes the store's one lock for its own duration; callers may hold the edit lock
// around them (never the other way round).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::anchor_store {

inline constexpr size_t kMaxRecordedBytes = size_t{4} * 1024 * 1024;
inline constexpr size_t kCapacity = 256;

enum class AnchorVerdict : uint8_t { NotObserved = 0, Unchanged = 1, Changed = 2 };

// Records `text` as the latest seen for the file; returns its tag, or nothing (and records nothing)
// for a text over 4 MiB.
std::optional<std::string> record_anchor(const std::filesystem::path& path, std::string_view text);
AnchorVerdict check_anchor(const std::filesystem::path& path, std::string_view text);

struct NoopAttempt {
  uint32_t attempts;
  bool repeated;  // the third identical no-op in a row, or later
};
NoopAttempt record_noop(const std::filesystem::path& path, uint64_t fingerprint);
void reset_noop(const std::filesystem::path& path);

// Held by the edit tool for a whole call.
std::mutex& edit_lock();

}  // namespace lumadrift::agent::anchor_store
