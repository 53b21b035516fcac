#pragma once
// Leftovers of snapshot work that ended without cleaning up (a killed process, a failed write):
// the staging folder's copies and the cloud folder's temporary artifacts.
//
// Every engine operation holds a shared lock on the staging folder's "sync-stage.lock" for its
// length. An operation that can take the lock exclusively first knows that no other process is using
// the folder, and that its own process is between operations, so every staging file is abandoned
// whatever its age. The kernel drops a killed process's lock with the process.
//
// A temporary artifact in the cloud folder is claimed in the staging folder while it is written (see
// CloudTempClaim), so a claim found under the exclusive lock names a temporary of this device whose
// writer is gone: both go at once, instead of travelling to every device until they are a day old.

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

// The claim on one cloud temporary for as long as it is written: "cloud-temp-{uuid}" in the staging
// folder, holding the temporary's path. Dropping the claim leaves the temporary to its writer (which
// renames or removes it). Never fails: without a claim the temporary is only swept by age.
class CloudTempClaim {
 public:
  CloudTempClaim(const std::filesystem::path& staging_dir, const std::filesystem::path& temp);
  ~CloudTempClaim();
  CloudTempClaim(const CloudTempClaim&) = delete;
  CloudTempClaim& operator=(const CloudTempClaim&) = delete;

 private:
  std::filesystem::path claim_;
};

class StagingLease {
 public:
  // Creates the folder when missing; sweeps it as described above (always the files at least
  // `max_age` old, every staging file and every claimed cloud temporary when no other process holds
  // the lock). Never fails: without a lock file the lease only sweeps by age.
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
