#pragma once
// Leftovers of snapshot work that ended without cleaning up (a killed process, a failed write):
// the staging folder's copies and the cloud folder's temporary artifacts.
//
// Every engine operation holds a shared lock on the staging folder's "sync-stage.lock" for its
// length. An operation that can take the lock exclusively first knows that no other process is using
// the folder, and that its own process is between operations, so every staging file is abandoned
// whatever its age. The kernel drops a killed process's lock with the process.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "agent-core/src/sync/file_io.h"

namespace lumadrift::agent::sync {

// "lumadrift-staged-", "lumadrift-snapshot-" or "snapshot-plain-".
bool is_staged_name(std::string_view name);

// A temporary artifact beside a cloud snapshot: "snapshot.db.tmp-" followed by a UUID version 7.
// No other program names files this way, so one old enough is known to be abandoned.
bool is_cloud_temp_name(std::string_view name);

// Removes cloud temporary artifacts at least `max_age` old; never enters sub-folders, never fails.
void sweep_cloud_temps(const std::filesystem::path& cloud_dir, std::chrono::seconds max_age);

class StagingLease {
 public:
  // Creates the folder when missing; sweeps it as described above (always the files at least
  // `max_age` old, every staging file when no other process holds the lock). Never fails: without a
  // lock file the lease only sweeps by age.
  StagingLease(const std::filesystem::path& staging_dir, std::chrono::seconds max_age);
  StagingLease(const StagingLease&) = delete;
  StagingLease& operator=(const StagingLease&) = delete;

  // Whether the sweep found the folder to itself.
  bool swept_all() const { return swept_all_; }

 private:
  Fd lock_;
  bool swept_all_ = false;
};

}  // namespace lumadrift::agent::sync
