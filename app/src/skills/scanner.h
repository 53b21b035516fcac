#pragma once
// The skill folder scanner: one DiscoveredSkill per folder of a root that holds a regular SKILL.md.
// It only reads, and never fails as a whole: a root or folder that cannot be read is logged and left
// out. Folders are visited in byte order of their names, so two folders whose skills share a name are
// always met in the same order and reconciliation settles on the same winner every run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/models/skill.h"

namespace lumadrift::app::skills {

struct ScanDirectory {
  std::filesystem::path path;
  std::string source;
};

struct DiscoveredSkill {
  std::string name;
  std::string source;
  std::string path;  // the folder name
  std::filesystem::path skill_dir;
  std::vector<models::SkillFile> files;
  std::string content_hash;
  std::string instructions;
  std::vector<std::string> required_tools;
  std::optional<std::string> id;  // built-in skills only, when a UUID
  std::optional<std::string> description;
  std::optional<std::string> icon;
  bool allow_model_invocation = true;
  bool allow_user_invocation = true;

  models::CreateSkillRequest to_create_request() const;
};

class SkillScanner {
 public:
  explicit SkillScanner(std::vector<ScanDirectory> directories) : directories_(std::move(directories)) {}
  std::vector<DiscoveredSkill> scan_all() const;
  static std::vector<DiscoveredSkill> scan_directory(const std::filesystem::path& folder, const std::string& source);
  // Throws Error (unreadable or oversized SKILL.md, a manifest over its limits).
  static DiscoveredSkill parse_skill_md(const std::filesystem::path& skill_md, const std::string& source);

 private:
  std::vector<ScanDirectory> directories_;
};

}  // namespace lumadrift::app::skills
