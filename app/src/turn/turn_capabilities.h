#pragma once
// The two capability answers a turn asks of the model catalogue: tool use and image input, each yes,
// no or unknown (a model missing from the catalogue, or a field it leaves null).

#include <optional>
#include <string>

namespace lumadrift::app {
class CapabilitiesCache;
}

namespace lumadrift::app::chat {

struct TurnCapabilities {
  std::optional<bool> supports_tool_use;  // "tool_call" as given
  std::optional<bool> supports_vision;    // "modalities.input" holds "image" or "video"
};

// Unknown for both when there is no cache or no entry. Never fails.
TurnCapabilities turn_capabilities(const CapabilitiesCache* cache, const std::string& provider_type,
                                   const std::string& model_id);

}  // namespace lumadrift::app::chat
