#pragma once
// The permission facts of every tool an agent can be given, by the tool's name, and the texts of
// their fields in a call's arguments object. A name nobody declared is a tool that may do anything:
// the exec tier, with nothing known of what it touches.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/src/tools/permission_facts.h"

namespace lumadrift::agent::permission {

using tools::PermissionFacts;

const PermissionFacts& tool_facts(std::string_view tool);
// Whether the tool's facts are declared (a tool the gate knows), not the undeclared ones.
bool declares_tool_facts(std::string_view tool);

// The string value of a declared field of the object; nothing when the tool declares no such field,
// or the call leaves it out or gives another type.
std::optional<std::string> fact_text(const nlohmann::json& arguments, std::string_view field);

}  // namespace lumadrift::agent::permission
