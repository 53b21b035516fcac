#pragma once
// The skill rows of the synced database and the content hash each device keeps for itself in the
// device-local file. The store operations (namespace db) live in skills.cpp.

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/skill.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The request's file manifest as compact JSON text (keys "path", "hash", "size", "executable"); a
// manifest without files is "[]", so the skill still counts as having one.
std::string manifest_json(const models::CreateSkillRequest& req);

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// ; the device-local content hashes live in the device-local file.
std::vector<models::Skill> list_skills(const Database& db);
std::optional<models::Skill> get_skill(const Database& db, const std::string& id);
std::vector<std::pair<models::Skill, bool>> list_skills_with_tombstones(const Database& db, const std::string& source);
std::vector<std::pair<models::Skill, std::vector<std::string>>> live_skill_file_hashes(const Database& db);
std::unordered_map<std::string, std::string> get_skill_local_hashes(const Database& db);
models::Skill create_skill(const Database& db, const models::CreateSkillRequest& req);
models::Skill create_skill_with_id(const Database& db, const models::CreateSkillRequest& req,
                                   const std::optional<std::string>& id);
models::Skill write_skill(const Database& db, const std::string& id, const models::CreateSkillRequest& req,
                          bool revive);
models::Skill update_skill(const Database& db, const std::string& id, const models::CreateSkillRequest& req);
models::Skill revive_skill(const Database& db, const std::string& id, const models::CreateSkillRequest& req);
void delete_skill(const Database& db, const std::string& id);
models::Skill toggle_skill(const Database& db, const std::string& id);
std::vector<models::Skill> set_skills_enabled(const Database& db, const std::vector<std::string>& ids, bool enabled);
std::vector<models::Skill> set_all_skills_enabled(const Database& db, bool enabled);
void set_skill_local_hash(const Database& db, const std::string& skill_id, const std::string& content_hash);
void clear_skill_local_hash(const Database& db, const std::string& skill_id);
models::Skill skill_from_row(const sqlite::Statement& row);

}  // namespace lumadrift::app::db
