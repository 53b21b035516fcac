#pragma once
// The grants the user asked the device to remember, in a small SQLite file of their own
// ("permission_grants.db" in the data folder; never synchronised). Every call opens its own
// connection and closes it before returning; SQLite's file locking orders concurrent callers.
// At most 512 grants are kept, the newest by approval stamp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/sqlite/connection.h"

namespace lumadrift::agent::permission_store {

class PersistentGrantStore {
 public:
  explicit PersistentGrantStore(std::filesystem::path path) : path_(std::move(path)) {}

  // Every stored key; a missing file or table reads as empty and creates nothing.
  std::unordered_set<std::string> keys() const;
  size_t count() const;
  // Deletes every grant; the number deleted. A missing file stays missing.
  int64_t clear() const;
  // Stores the keys for the tool, newest last, with strictly increasing stamps even when the clock
  // goes back, and drops all but the newest 512. All or nothing.
  void record(const std::string& tool, const std::vector<std::string>& keys) const;

  const std::filesystem::path& path() const { return path_; }

  static constexpr size_t kMaxGrants = 512;

 private:
  std::unique_ptr<sqlite::Connection> open_read_write() const;
  std::unordered_set<std::string> read_keys() const;

  std::filesystem::path path_;
};

// The process-wide store, set once at start-up; later calls are ignored. Nothing before it is set.
void init_persistent_grants(const std::filesystem::path& path);
const PersistentGrantStore* persistent_grants();

}  // namespace lumadrift::agent::permission_store
