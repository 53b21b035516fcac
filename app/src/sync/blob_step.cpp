/*
 * Copies the cloud folder and the content key out of the sync engine, then sweeps, uploads
 * attachments and uploads skill files, in that order. The sweep needs only the folder, while both
 * uploads need the key. Standard exceptions from either upload are logged and not passed on, so
 * one failing does not stop the other or the caller.
 */
#include "app/src/sync/blob_step.h"

#include <exception>
#include <filesystem>
#include <optional>

#include "agent-core/src/sync_crypto/aead.h"
#include "app/src/skills/roots.h"
#include "app/src/storage/storage.h"
#include "app/src/sync/blob_sync/blob_upload.h"
#include "app/src/sync/sync_engine.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"
#include "platform/runtime/poisoned_error.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::sync";
}  // namespace

void upload_blobs_before_publish(const std::shared_ptr<SyncEngineSlot>& slot, const Database& db,
                                 const shell::AppHandle& app) {
  // Filled under the engine's lock, which ends with the try block, so the slow file work below
  // does not hold up other users of the engine.
  std::filesystem::path cloud_dir;
  std::optional<agent::sync_crypto::Key> key;
  try {
    auto guard = slot->lock();
    const SnapshotSyncEngine* engine = as_snapshot_engine(*guard);
    if (engine == nullptr) return;
    cloud_dir = engine->cloud_dir();
    if (engine->crypto()) key = engine->crypto()->content_key();
  } catch (const runtime::PoisonedError&) {
    LD_LOG_WARN("sync engine poisoned; skipping blob upload");
    return;
  }

  // Stays empty when the folder cannot be resolved; that skips only the attachments, and skill
  // files are still uploaded.
  std::optional<std::filesystem::path> attachments;
  try {
    attachments = get_attachments_dir(AppDirs::from(app.paths()));
  } catch (const std::exception&) {
  }

  const size_t swept = blob_sync::sweep_stale_blob_temps(cloud_dir);
  if (swept > 0) LD_LOG_INFO("Swept {} stale blob temp file(s) from the container", swept);
  // Checked after the sweep, so leftovers are cleared even when there is no key to upload with.
  if (!key) return;

  if (attachments) {
    try {
      blob_sync::ensure_referenced_blobs_uploaded(db, *attachments, cloud_dir, *key);
    } catch (const Error& e) {
      LD_LOG_WARN("Blob upload before sync failed: {}", e.chain());
    } catch (const std::exception& e) {
      LD_LOG_WARN("Blob upload before sync failed: {}", e.what());
    }
  }

  std::optional<skills::SkillRoots> roots;
  try {
    roots = skills::SkillRoots::from_paths(app.paths());
  } catch (const std::exception& e) {
    LD_LOG_WARN("Skill roots unavailable: {}", e.what());
    return;
  }
  try {
    blob_sync::ensure_skill_blobs_uploaded(db, roots->user_root, cloud_dir, *key);
  } catch (const Error& e) {
    LD_LOG_WARN("Skill blob upload before sync failed: {}", e.chain());
  } catch (const std::exception& e) {
    LD_LOG_WARN("Skill blob upload before sync failed: {}", e.what());
  }
}

}  // namespace lumadrift::app
