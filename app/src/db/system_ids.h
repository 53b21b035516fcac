#pragma once
// Deterministic ids for rows that every device creates by itself (the self user, seeded providers,
// models and prompts, the system parameter presets), so that sync meets them as one row.

#include <string>
#include <string_view>

namespace lumadrift::app {

// UUID version 5 of the dotted name's UTF-8 bytes under the program's fixed namespace, as 36
// lower-case hex characters ("lumadrift.preset.balanced", "lumadrift.model.{provider}.{model}").
std::string system_uuid(std::string_view name);

}  // namespace lumadrift::app
