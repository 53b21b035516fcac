/*
 * Declares the store as free functions over a Database, where deleting marks rows instead of
 * removing them and the reads skip marked ones. Create and update return the assistant as read
 * back after the commit.
 */
#pragma once
// The assistant rows and their links to tools and skills (`assistant_tools`, `assistant_skills`).

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/assistant.h"
#include "app/src/models/provider.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app::db {

// Gives nullopt for a deleted id as for an unknown one.
std::optional<models::Assistant> get_assistant(const Database& db, const std::string& id);
// Newest first, each with its live preset and links filled in.
std::vector<models::Assistant> list_assistants(const Database& db);
models::Assistant create_assistant(const Database& db, const models::CreateAssistantRequest& req);
// Throws when the id names no live assistant. Fields absent from the request are reset, but absent
// link lists keep the present links.
models::Assistant update_assistant(const Database& db, const std::string& id,
                                   const models::CreateAssistantRequest& req);
// Does nothing for an unknown or already deleted id.
void delete_assistant(const Database& db, const std::string& id);
// The list replaces the present links; it is not added to them.
void sync_assistant_tools(const Database& db, const std::string& assistant_id,
                          const std::vector<std::string>& tool_ids);
void sync_assistant_skills(const Database& db, const std::string& assistant_id,
                           const std::vector<std::string>& skill_ids);
std::vector<std::string> get_assistant_tool_ids(const Database& db, const std::string& assistant_id);
std::vector<std::string> get_assistant_skill_ids(const Database& db, const std::string& assistant_id);
// Assistants without live links have no entry.
std::unordered_map<std::string, std::vector<std::string>> get_all_assistant_tool_ids(const Database& db);
std::unordered_map<std::string, std::vector<std::string>> get_all_assistant_skill_ids(const Database& db);

// The preset embedded in one row of the assistant select; nullopt when it names no live preset.
std::optional<models::ModelParameterPreset> extract_preset_from_row(const sqlite::Statement& row);

}  // namespace lumadrift::app::db
