#include "agent-core/src/sync/staging_lease.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "platform/base/uuid.h"

namespace lumadrift::agent::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagedPrefixes[] = {"lumadrift-staged-", "lumadrift-snapshot-", "snapshot-plain-"};
constexpr std::string_view kCloudTempPrefix = "snapshot.db.tmp-";
constexpr const char* kLockName = "sync-stage.lock";
constexpr std::string_view kClaimPrefix = "cloud-temp-";

// An open-file-description lock: tied to this descriptor, not to the process, so two engines of one
// process do not share it, and released when the descriptor closes.
bool lock(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Removes the matching regular files in `folder` whose age is at least `max_age` (any age when unset).
template <typename Match>
void sweep(const fs::path& folder, std::optional<std::chrono::seconds> max_age, Match match) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : it) {
    if (!match(entry.path().filename().string())) continue;
    std::error_code rec;
    if (!entry.is_regular_file(rec)) continue;
    if (max_age) {
      const auto modified = fs::last_write_time(entry.path(), rec);
      if (rec || modified > now || now - modified < *max_age) continue;
    }
    fs::remove(entry.path(), rec);
  }
}

// Removes every claimed cloud temporary and its claim. Only a path whose name is a cloud temporary's
// is ever removed, whatever a claim file holds.
void sweep_claims(const fs::path& staging_dir) {
  std::error_code ec;
  fs::directory_iterator it(staging_dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (!entry.path().filename().string().starts_with(kClaimPrefix)) continue;
    std::error_code rec;
    if (!entry.is_regular_file(rec)) continue;
    std::ostringstream text;
    text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
    const fs::path temp(text.str());
    if (is_cloud_temp_name(temp.filename().string())) fs::remove(temp, rec);
    fs::remove(entry.path(), rec);
  }
}

Fd open_lock_file(const fs::path& staging_dir) {
  std::error_code ec;
  fs::create_directories(staging_dir, ec);
  return Fd(::open((staging_dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
}

}  // namespace

bool is_staged_name(std::string_view name) {
  return std::any_of(std::begin(kStagedPrefixes), std::end(kStagedPrefixes),
                     [&](std::string_view p) { return name.starts_with(p); });
}

bool is_cloud_temp_name(std::string_view name) {
  if (!name.starts_with(kCloudTempPrefix)) return false;
  const std::string_view id = name.substr(kCloudTempPrefix.size());
  return is_canonical_uuid(id) && id[14] == '7';
}

void sweep_cloud_temps(const fs::path& cloud_dir, std::chrono::seconds max_age) {
  sweep(cloud_dir, max_age, [](std::string_view name) { return is_cloud_temp_name(name); });
}

CloudTempClaim::CloudTempClaim(const fs::path& staging_dir, const fs::path& temp)
    : claim_(staging_dir / (std::string(kClaimPrefix) + uuid_v7())) {
  std::ofstream out(claim_, std::ios::binary | std::ios::trunc);
  out << fs::absolute(temp).string();
  out.close();
  if (!out) {
    std::error_code ec;
    fs::remove(claim_, ec);
  }
}

CloudTempClaim::~CloudTempClaim() {
  std::error_code ec;
  fs::remove(claim_, ec);
}

StagingLease::StagingLease(const fs::path& staging_dir, std::chrono::seconds max_age)
    : lock_(open_lock_file(staging_dir)) {
  if (lock_.get() >= 0 && lock(lock_.get(), F_WRLCK, false)) {
    swept_all_ = true;
    sweep(staging_dir, std::nullopt, is_staged_name);
    sweep_claims(staging_dir);
    // Downgrading is atomic: no other process's sweep can slip in between.
    lock(lock_.get(), F_RDLCK, true);
  } else {
    if (lock_.get() >= 0) lock(lock_.get(), F_RDLCK, true);
    sweep(staging_dir, max_age, is_staged_name);
  }
}

}  // namespace lumadrift::agent::sync
