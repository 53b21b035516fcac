// The capability commands: refresh the model catalogue from its public address, report what is
// installed, and answer one model's capabilities the way the chat path sees them.

#include "app/src/model_catalog/capabilities.h"
#include "app/src/commands/handlers.h"
#include "app/src/models/json_value.h"
#include "app/src/state/app_state.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"

namespace lumadrift::app::handlers {
namespace {

CapabilitiesCache& cache(CommandCall& call) {
  auto& capabilities = call.state().capabilities;
  if (!capabilities) throw Error("The model capability cache is not ready");
  return *capabilities;
}

}  // namespace

json refresh_capabilities_cache(CommandCall& call) {
  std::filesystem::path data_dir;
  try {
    data_dir = call.app().paths().app_data_dir();
  } catch (const std::exception& e) {
    throw Error::format("Failed to get app data dir: {}", e.what());
  }
  const auto snapshot = data_dir / "models_dev.json";
  size_t count = 0;
  try {
    count = cache(call).refresh_from_url_persisted(kModelCatalogueUrl, snapshot);
  } catch (const std::exception& e) {
    throw Error::format("Failed to refresh capabilities: {}", e.what());
  }
  LD_LOG_INFO("Refreshed model capabilities cache: {} entries loaded from {} (persisted to {})", count,
              kModelCatalogueUrl, snapshot.string());
  return count;
}

json get_capabilities_cache_info(CommandCall& call) { return models::to_json_value(cache(call).info()); }

json get_model_capabilities(CommandCall& call) {
  const auto provider_type = call.arg<std::string>("providerType");
  const auto model_id = call.arg<std::string>("modelId");
  return models::to_json_value(cache(call).resolve(provider_type, model_id));
}

}  // namespace lumadrift::app::handlers
