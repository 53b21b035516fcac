#pragma once
// The three device-local stores of the permission gate, in the data folder: the remembered grants
// ("permission_grants.db"), the shell-environment passthrough list ("bash_environment.json") and the
// auto-review decision log ("auto_review_decisions.db"). Set once per process; nothing is opened here.

#include <filesystem>
#include <optional>

namespace lumadrift::app {

struct DeviceStorePaths {
  std::filesystem::path grants;
  std::filesystem::path bash_environment;
  std::filesystem::path auto_review_log;
};

// The first call sets the paths; later calls leave them unchanged.
void init_device_stores(const std::filesystem::path& data_dir);
// nullopt until init_device_stores ran.
std::optional<DeviceStorePaths> device_store_paths();

}  // namespace lumadrift::app
