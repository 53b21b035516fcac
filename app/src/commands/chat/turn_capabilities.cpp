#include "app/src/commands/chat/turn_capabilities.h"

#include <nlohmann/json.hpp>

#include "app/src/llm/capabilities.h"
#include "platform/base/json.h"

namespace lumadrift::app::chat {

TurnCapabilities turn_capabilities(const CapabilitiesCache* cache, const std::string& provider_type,
                                   const std::string& model_id) {
  TurnCapabilities out;
  if (!cache) return out;
  const auto text = cache->entry(provider_type, model_id);
  if (!text) return out;
  const auto entry = try_parse_json(*text);
  if (!entry || !entry->is_object()) return out;
  if (auto it = entry->find("tool_call"); it != entry->end() && it->is_boolean()) out.supports_tool_use = it->get<bool>();
  if (auto m = entry->find("modalities"); m != entry->end() && m->is_object()) {
    out.supports_vision = false;
    if (auto input = m->find("input"); input != m->end() && input->is_array()) {
      for (const auto& kind : *input)
        if (kind == "image" || kind == "video") out.supports_vision = true;
    }
  }
  return out;
}

}  // namespace lumadrift::app::chat
