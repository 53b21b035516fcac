#pragma once
// How to reach one model: its provider, the provider's name for it, and the key, address and API
// style the provider was set up with. The turn, its side jobs and the gate's judge all pass this
// one record instead of five loose fields.

#include <optional>
#include <string>

namespace lumadrift::app {

struct ModelRoute {
  std::string provider_type;
  std::string model_id;  // the provider's model name
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  bool operator==(const ModelRoute&) const = default;
};

}  // namespace lumadrift::app
