#pragma once
// The permission facts of the tools the program can give an agent, by the tool's name, and the texts
// of their fields in a call's arguments object. Each tool declares its facts beside itself; the
// program's tool registry, which knows every tool, declares the list here before the first call is
// judged. A name not declared is a tool that may do anything: the exec tier, with nothing known of
// what it touches.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/src/permission/permission_facts.h"

namespace lumadrift::agent::permission {

using tools::PermissionFacts;

// A tool's name with the facts it declares.
struct DeclaredToolFacts {
  std::string_view tool;
  const PermissionFacts* facts = nullptr;
};

// Makes `tools` the list the gate reads, in place of any earlier one. The entries are not copied:
// they must outlive every judgement (a registry keeps them in static storage).
void declare_tool_facts(std::span<const DeclaredToolFacts> tools);

const PermissionFacts& tool_facts(std::string_view tool);
// Whether the tool's facts are declared (a tool the gate knows), not the undeclared ones.
bool declares_tool_facts(std::string_view tool);

// The string value of a declared field of the object; nothing when the tool declares no such field,
// or the call leaves it out or gives another type.
std::optional<std::string> fact_text(const nlohmann::json& arguments, std::string_view field);

}  // namespace lumadrift::agent::permission
