#pragma once
// The skill rows of the synced database and the content hash each device keeps for itself in the
// device-local file. The `Database` methods live in skills.cpp.

#include <optional>
#include <string>

#include "app/src/models/skill.h"

namespace lumadrift::app {

// The request's file manifest as compact JSON text (keys "path", "hash", "size", "executable"), or
// nullopt when it lists no file (the row then has no manifest).
std::optional<std::string> manifest_json(const models::CreateSkillRequest& req);

}  // namespace lumadrift::app
