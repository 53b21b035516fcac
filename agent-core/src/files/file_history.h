#pragma once
// Per-turn backups of the files the agent changed: data folder / "file-history" / <conversation> /
// <turn> / with an "index.jsonl" journal per turn and "{n}.bak" byte copies. The first change of a
// file in a turn is captured (a copy, or the fact that nothing was there); a restore puts every
// file of a turn and of all later turns back as it was before that turn. Old turns expire once per
// start.
//
// Restores trust nothing in a journal: every path must be absolute, free of ".." and allowed by
// the write policy, and a turn's backups are deleted only when every file of it came back.
//
// Thread rules: captures on one FileHistory are serialised by its lock; restore, listing and the
// sweep take no lock (they run at the user's request or at start-up).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumadrift::agent::file_history {

inline constexpr uint64_t kMaxBackupBytes = uint64_t{20} * 1024 * 1024;

struct HistoryEntry {
  std::string path;
  bool existed = false;
  std::optional<std::string> backup;
  uint64_t at_ms = 0;
  bool operator==(const HistoryEntry&) const = default;
};

struct RestoreReport {
  std::vector<std::filesystem::path> restored;
  std::vector<std::filesystem::path> removed;
  std::vector<std::pair<std::filesystem::path, std::string>> failed;
  // {"restored": [...], "removed": [...], "failed": [[path, message], ...]}.
  std::string to_json() const;
};

// Non-empty, ASCII letters, digits, "-" and "_" only.
bool valid_turn_id(std::string_view id);

class FileHistory {
 public:
  // Nothing when the turn id is invalid; creates nothing on disk.
  static std::shared_ptr<FileHistory> create(const std::filesystem::path& root, std::string_view turn_id);

  // Records the state of the file before its first change in this turn; never fails (problems are
  // logged).
  void capture(const std::filesystem::path& path);

  const std::filesystem::path& turn_dir() const { return turn_dir_; }

 private:
  explicit FileHistory(std::filesystem::path turn_dir) : turn_dir_(std::move(turn_dir)) {}
  std::filesystem::path turn_dir_;
  std::mutex mutex_;
};

// The journal line of an entry, without the line feed.
std::string entry_to_json(const HistoryEntry& entry);
std::optional<HistoryEntry> parse_entry(std::string_view line);

std::vector<HistoryEntry> read_index(const std::filesystem::path& turn_dir);
std::vector<HistoryEntry> turn_entries(const std::filesystem::path& root, std::string_view turn_id);
// (first capture time, turn folder) of every turn with a valid journal entry, oldest first.
std::vector<std::pair<uint64_t, std::filesystem::path>> turns(const std::filesystem::path& root);
RestoreReport restore_from(const std::filesystem::path& root, std::string_view turn_id);

// Removes every turn folder whose "index.jsonl" was last modified more than `max_age` before `now`
// (a turn without a readable journal stays), then each conversation folder left empty. Returns the
// number of turn folders removed; every error is skipped.
size_t sweep(const std::filesystem::path& root, std::chrono::nanoseconds max_age,
             std::chrono::system_clock::time_point now);

}  // namespace lumadrift::agent::file_history
