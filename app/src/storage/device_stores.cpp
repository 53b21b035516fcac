#include "app/src/storage/device_stores.h"

#include <mutex>

#include "agent-core/src/permission_store/persistent_grant_store.h"

namespace lumadrift::app {
namespace {
std::mutex g_mutex;
std::optional<DeviceStorePaths> g_paths;
}  // namespace

void init_device_stores(const std::filesystem::path& data_dir) {
  std::lock_guard lock(g_mutex);
  if (g_paths) return;
  g_paths = DeviceStorePaths{data_dir / "permission_grants.db", data_dir / "bash_environment.json",
                             data_dir / "auto_review_decisions.db"};
  // The remembered grants are read once here, before any turn can consult them.
  agent::permission_store::init_persistent_grants(g_paths->grants);
}

std::optional<DeviceStorePaths> device_store_paths() {
  std::lock_guard lock(g_mutex);
  return g_paths;
}

}  // namespace lumadrift::app
