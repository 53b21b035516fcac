#pragma once
// Where skills live on this device. Source ids: "builtin" (the shipped resources' "builtin-skills",
// read only), "user" (the data folder's "skills", the only source that syncs and may be edited), and
// the external sources of EXTERNAL_SKILL_SOURCES under the home folder, each switchable by a setting.
// A fresh SkillRoots is built by every user of it; building it from the application also moves the
// entries of the older home-folder user skill folder into the user root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/models/skill.h"
#include "platform/shell/base/path_resolver.h"

namespace lumadrift::app::skills {

struct ExternalSkillSource {
  std::string_view source;
  std::string_view folder;  // relative to the home folder
  std::string_view setting_key;
};
inline constexpr ExternalSkillSource EXTERNAL_SKILL_SOURCES[] = {
    {"claude", ".claude/skills", "skill_source_claude_enabled"},
    {"agents", ".agents/skills", "skill_source_agents_enabled"},
};
inline constexpr std::string_view kLegacyUserFolder = ".lumadrift/skills";

struct SkillRoots {
  std::filesystem::path builtin_root;
  std::filesystem::path user_root;
  std::filesystem::path trash_root;
  std::vector<std::pair<std::string, std::filesystem::path>> external_roots;
  std::optional<std::filesystem::path> legacy_user_root;

  // Pure derivation; an empty home means no home folder.
  static SkillRoots make(const std::filesystem::path& builtin_root, const std::optional<std::filesystem::path>& home,
                         const std::filesystem::path& data_dir);
  // From the application's folders (built-in skills beside the executable's resources), then the
  // legacy move. Throws Error "Failed to get app data dir: {}" / "Failed to move skills from ~/{} to {}: {}".
  static SkillRoots from_paths(const shell::PathResolver& paths);

  // The root of a source id, or none.
  std::optional<std::filesystem::path> root_of(std::string_view source) const;
  // The folder of one skill: none for an unsafe folder name or an unknown source.
  std::optional<std::filesystem::path> skill_dir(std::string_view source, std::string_view name) const;
  // The skill's SKILL.md when it is a regular file (links followed), else none.
  std::optional<std::filesystem::path> local_skill_md(std::string_view source, std::string_view name) const;
  // Moves the legacy folder's entries into the user root; the number moved. Throws std::system_error.
  size_t relocate_legacy_user_root() const;
};

// Sets `local_path` to the folder holding the skill's SKILL.md here, or clears it.
models::Skill with_local_path(models::Skill skill, const SkillRoots& roots);
std::vector<models::Skill> with_local_paths(std::vector<models::Skill> skills, const SkillRoots& roots);

}  // namespace lumadrift::app::skills
