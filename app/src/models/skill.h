#pragma once
// Skills (folders with a SKILL.md) as rows of the skills table, the request that creates or rewrites
// one, and the manifest entries of a skill's files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

// One file of a skill folder.
struct SkillFile {
  std::string path;  // inside the skill folder, parts joined with "/"
  std::string hash;  // BLAKE3 of the content, lower-case hex
  uint64_t size = 0;
  bool executable = false;  // absent when read: false
};
const RecordSchema& record_schema(const SkillFile*);

struct Skill {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string source;  // "user", "builtin", "claude", "agents"
  std::string path;
  std::optional<std::string> local_path;  // filled by the skill commands when SKILL.md is found here
  std::vector<SkillFile> files_manifest;
  std::optional<std::string> icon;
  std::vector<std::string> required_tool_ids;
  bool allow_model_invocation = true;
  bool allow_user_invocation = true;
  std::optional<std::string> content_hash;
  std::optional<std::string> cached_instructions;
  bool is_enabled = true;
  std::string created_at;
  std::string updated_at;
};
const RecordSchema& record_schema(const Skill*);

struct CreateSkillRequest {
  std::string name;
  std::optional<std::string> description;
  std::string source;
  std::string path;
  std::optional<std::string> icon;
  std::optional<std::vector<std::string>> required_tool_ids;
  std::optional<bool> allow_model_invocation;  // absent: true
  std::optional<bool> allow_user_invocation;   // absent: true
  std::optional<std::string> content_hash;
  std::optional<std::string> cached_instructions;
  std::optional<bool> is_enabled;         // absent: true
  std::vector<SkillFile> files_manifest;  // may be left off the array form
};
const RecordSchema& record_schema(const CreateSkillRequest*);

// One skill source as the skills screen lists it.
struct SkillSourceInfo {
  std::string source;
  std::string path;
  bool enabled = true;
  bool always_on = false;  // cannot be switched off
  bool exists = false;
  bool synced = false;
};
const RecordSchema& record_schema(const SkillSourceInfo*);

}  // namespace lumadrift::app::models
