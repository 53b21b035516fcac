/*
 * Works out where skills live from a home folder and a data folder, and answers lookups by source
 * id. from_paths feeds make with the application's folders and then runs the legacy move, so roots
 * built that way have already taken in the old folder's entries. The lookups build on one another:
 * local_skill_md asks skill_dir, which checks the name and then asks root_of. with_local_path
 * writes the answer of that chain into a skill record.
 */
#include "app/src/skills/roots.h"

#include <system_error>

#include "app/src/resources/resources.h"
#include "app/src/skills/manifest.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app::skills {
namespace fs = std::filesystem;

SkillRoots SkillRoots::make(const fs::path& builtin_root, const std::optional<fs::path>& home,
                            const fs::path& data_dir) {
  SkillRoots roots;
  roots.builtin_root = builtin_root;
  roots.user_root = data_dir / "skills";
  roots.trash_root = data_dir / "skills-trash";
  // Without a home folder there are no external roots and no legacy root; the built-in, user and
  // trash roots do not depend on it.
  if (home && !home->empty()) {
    roots.legacy_user_root = *home / kLegacyUserFolder;
    for (const auto& row : EXTERNAL_SKILL_SOURCES) roots.external_roots.emplace_back(row.source, *home / row.folder);
  }
  return roots;
}

SkillRoots SkillRoots::from_paths(const shell::PathResolver& paths) {
  fs::path data_dir;
  try {
    data_dir = paths.app_data_dir();
  } catch (const std::exception& e) {
    throw Error::format("Failed to get app data dir: {}", e.what());
  }
  fs::path builtin;
  // Unlike the data folder, a resource folder that cannot be found is not fatal: the built-in root
  // then falls back to a place under the data folder.
  try {
    builtin = resource_root() / "builtin-skills";
  } catch (const std::exception&) {
    builtin = data_dir / "builtin-skills";
  }
  std::optional<fs::path> home;
  if (const char* env = std::getenv("HOME"); env && *env) home = fs::path(env);
  SkillRoots roots = make(builtin, home, data_dir);
  size_t moved = 0;
  try {
    moved = roots.relocate_legacy_user_root();
  } catch (const std::system_error& e) {
    throw Error::format("Failed to move skills from ~/{} to {}: {}", kLegacyUserFolder, roots.user_root.string(),
                        e.code().message());
  }
  if (moved > 0)
    LD_LOG_INFO("[skills] Moved {} item(s) from ~/{} to {}", moved, kLegacyUserFolder, roots.user_root.string());
  return roots;
}

std::optional<fs::path> SkillRoots::root_of(std::string_view source) const {
  if (source == "builtin") return builtin_root;
  if (source == "user") return user_root;
  for (const auto& [id, path] : external_roots)
    if (id == source) return path;
  return std::nullopt;
}

std::optional<fs::path> SkillRoots::skill_dir(std::string_view source, std::string_view name) const {
  // The name is checked before it is joined, because ".." would climb out of the root and an
  // absolute path would replace it.
  if (!is_safe_dir_name(name)) return std::nullopt;
  auto root = root_of(source);
  if (!root) return std::nullopt;
  return *root / name;
}

std::optional<fs::path> SkillRoots::local_skill_md(std::string_view source, std::string_view name) const {
  auto dir = skill_dir(source, name);
  if (!dir) return std::nullopt;
  fs::path md = *dir / "SKILL.md";
  std::error_code ec;
  if (!fs::is_regular_file(md, ec)) return std::nullopt;
  return md;
}

size_t SkillRoots::relocate_legacy_user_root() const {
  std::error_code ec;
  if (!legacy_user_root || !fs::is_directory(*legacy_user_root, ec)) return 0;
  if (*legacy_user_root == user_root) return 0;
  // Rename does not create parent folders, so the user root must exist before the loop.
  fs::create_directories(user_root);
  size_t moved = 0;
  for (const auto& entry : fs::directory_iterator(*legacy_user_root)) {
    const fs::path name = entry.path().filename();
    // The old ".trash" becomes the trash root as a whole, so ".trash/old/f" ends up as
    // "skills-trash/old/f".
    const fs::path dest = name == ".trash" ? trash_root : user_root / name;
    std::error_code exists_ec;
    if (fs::exists(dest, exists_ec)) {
      LD_LOG_WARN("[skills] Not moving {}: {} already exists", entry.path().string(), dest.string());
      continue;
    }
    // A failed rename throws and ends the loop; entries moved before it stay moved, and a later
    // call carries on with what is left.
    fs::rename(entry.path(), dest);
    ++moved;
  }
  fs::remove(*legacy_user_root, ec);  // only when empty; skipped entries keep it
  return moved;
}

models::Skill with_local_path(models::Skill skill, const SkillRoots& roots) {
  // The folder is found by skill.path, not by the display name, which frontmatter may set to
  // something else.
  auto md = roots.local_skill_md(skill.source, skill.path);
  if (md && md->has_parent_path())
    skill.local_path = utf8_or_replacement(md->parent_path().native());
  else
    skill.local_path.reset();
  return skill;
}

std::vector<models::Skill> with_local_paths(std::vector<models::Skill> skills, const SkillRoots& roots) {
  for (auto& s : skills) s = with_local_path(std::move(s), roots);
  return skills;
}

}  // namespace lumadrift::app::skills
