#pragma once
// What skill reconciliation needs of sync, as a seam the sync wiring fills in: read access to the
// encrypted blobs of the cloud folder (present only while an engine runs and holds its content key)
// and the needs-unlock latch. Until the sync wiring installs its hooks there is no blob access and
// the latch step only emits the event.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace lumadrift::app {
struct AppState;
}

namespace lumadrift::app::skills {

// A blob that is not an encrypted blob this device can read at all (wrong magic, unknown kind, a key
// version other than the current one): the content key, not the data, is in question.
class BlobCorrupt : public Error {
 public:
  using Error::Error;
};

struct BlobAccess {
  std::filesystem::path sync_folder;  // blobs lie in its "blobs" folder, named by their digest
  // Decrypts one blob (id = the plaintext's digest) under the engine's content key. Throws BlobCorrupt,
  // or another exception for a blob that failed to decrypt (wrong key, tampered, truncated).
  std::function<std::string(std::string_view blob_id, std::string_view bytes)> decrypt;
};

struct SkillSyncHooks {
  std::function<std::optional<BlobAccess>(const AppState&)> blob_access;
  std::function<void(const std::filesystem::path& data_dir)> enter_needs_unlock;
};

// Installed once by the sync wiring; safe to call from any thread.
void set_skill_sync_hooks(SkillSyncHooks hooks);
SkillSyncHooks skill_sync_hooks();

}  // namespace lumadrift::app::skills
