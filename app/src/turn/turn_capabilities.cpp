/*
 * Narrows one cache lookup to the two answers a turn needs.
 */
#include "app/src/turn/turn_capabilities.h"

#include "app/src/model_catalog/capabilities.h"

namespace lumadrift::app::chat {

TurnCapabilities turn_capabilities(const CapabilitiesCache* cache, const std::string& provider_type,
                                   const std::string& model_id) {
  if (!cache) return {};
  const auto resolved = cache->resolve(provider_type, model_id);
  // Filled by position: both fields share a type, so swapped values would still compile.
  return TurnCapabilities{resolved.supports_tool_use, resolved.supports_vision};
}

}  // namespace lumadrift::app::chat
