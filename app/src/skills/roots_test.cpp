// Skill roots and the folder scanner, on real folders in a temporary home and data folder.

#include "app/src/skills/roots.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/skills/scanner.h"
#include "platform/log/logger.h"

namespace lumadrift::app::skills {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since an ofstream cannot, and writes in binary so the bytes
// land exactly as given.
void write(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Members initialise in declaration order, and home, data and roots are built from dir.path(), so
// dir has to stay first. Nothing creates the home or data folder here; tests make what they need.
class SkillRootsTest : public ::testing::Test {
 protected:
  testing::TempDbDir dir;
  fs::path home = dir.path() / "home";
  fs::path data = dir.path() / "data";
  SkillRoots roots = SkillRoots::make(dir.path() / "res" / "builtin-skills", home, data);
};

// Covers the lookup chain from source id and folder name to SKILL.md, and the local_path derived
// from it.
TEST_F(SkillRootsTest, SkillFoldersResolveOnlyForSafeNamesOfKnownSources) {
  EXPECT_EQ(roots.skill_dir("user", "x"), data / "skills" / "x");
  EXPECT_EQ(roots.skill_dir("agents", "x"), home / ".agents/skills" / "x");
  // Source ids match by exact case, so "Builtin" is unknown.
  EXPECT_FALSE(roots.skill_dir("Builtin", "x"));
  for (auto bad : {"..", "", ".x", "a/b"}) EXPECT_FALSE(roots.skill_dir("user", bad)) << bad;
  // With no home, "claude" turns into an unknown source while "user" still resolves, because the
  // user root comes from the data folder.
  const auto homeless = SkillRoots::make("/b", std::nullopt, data);
  EXPECT_TRUE(homeless.external_roots.empty());
  EXPECT_FALSE(homeless.skill_dir("claude", "x"));
  EXPECT_EQ(homeless.skill_dir("user", "x"), data / "skills" / "x");

  // A folder called SKILL.md must not count as the instruction file, and a skill folder without
  // one gives none.
  fs::create_directories(data / "skills" / "dir-md" / "SKILL.md");
  fs::create_directories(data / "skills" / "none");
  EXPECT_FALSE(roots.local_skill_md("user", "dir-md"));
  EXPECT_FALSE(roots.local_skill_md("user", "none"));
  write(data / "skills" / "ok" / "SKILL.md", "x");
  EXPECT_EQ(roots.local_skill_md("user", "ok"), data / "skills" / "ok" / "SKILL.md");
  EXPECT_EQ(with_local_path(models::Skill{.source = "user", .path = "ok"}, roots).local_path,
            (data / "skills" / "ok").string());
  // A stale local_path has to be cleared, not kept, when the SKILL.md is absent on this device.
  EXPECT_FALSE(
      with_local_path(models::Skill{.source = "user", .path = "none", .local_path = "stale"}, roots).local_path);
}

TEST_F(SkillRootsTest, LegacyFolderMovesWholeEntriesAndKeepsWhatWouldCollide) {
  const fs::path legacy = home / ".lumadrift/skills";
  write(legacy / "a" / "SKILL.md", "a");
  write(legacy / "b" / "SKILL.md", "b");
  write(legacy / ".trash" / "old" / "f", "t");
  // Three entries move: a, b and .trash, which counts as one whatever it holds. With nothing left
  // inside, the legacy folder is removed too.
  EXPECT_EQ(roots.relocate_legacy_user_root(), 3u);
  EXPECT_TRUE(fs::exists(data / "skills" / "a" / "SKILL.md"));
  EXPECT_TRUE(fs::exists(data / "skills-trash" / "old" / "f"));
  EXPECT_FALSE(fs::exists(legacy));

  // Writing again recreates the legacy folder with an "a" that already exists in the user root. It
  // is skipped with a warning, the count is 0, and the folder stays because it is not empty.
  write(legacy / "a" / "SKILL.md", "newer");
  log::LogCapture capture;
  EXPECT_EQ(roots.relocate_legacy_user_root(), 0u);
  EXPECT_TRUE(fs::exists(legacy / "a"));
  EXPECT_TRUE(capture.contains("already exists"));
}

// Each folder written below stands for one case of the scanner: accepted, skipped silently, or
// failed with a warning.
TEST_F(SkillRootsTest, ScannerReadsEachSkillFolderAndLeavesOutWhatItCannotRead) {
  const fs::path root = dir.path() / "scan";
  write(root / "plain" / "SKILL.md", "  Just do it.");
  write(root / "ided" / "SKILL.md", "---\nid: 0193f0a0-5c1e-7d2a-9b61-4e8f2a7c3d10\nname: With Id\n---\nx");
  write(root / "bad-id" / "SKILL.md", "---\nid: nope\n---\nx");
  // The bytes ff fe can never occur in valid UTF-8, so reading this file throws and produces the
  // "Failed to parse" warning.
  write(root / "broken" / "SKILL.md", std::string("\xff\xfe", 2));
  write(root / ".hidden" / "SKILL.md", "x");
  fs::create_directories(root / "md-is-dir" / "SKILL.md");
  fs::create_directories(root / "empty");
  write(root / "file.txt", "x");
  // A linked skill folder is accepted, since the regular-file check on its SKILL.md follows links.
  fs::create_directory_symlink(root / "plain", root / "linked");

  log::LogCapture capture;
  auto found = SkillScanner::scan_directory(root, "builtin");
  std::vector<std::string> names;
  for (const auto& s : found) names.push_back(s.path);
  // Names come back in byte order, which the indexes used below rely on: found[0] is bad-id,
  // found[1] is ided and found[3] is plain.
  EXPECT_EQ(names, (std::vector<std::string>{"bad-id", "ided", "linked", "plain"}));
  EXPECT_TRUE(capture.contains("Failed to parse"));
  // There is no frontmatter, so the name falls back to the folder name and the leading spaces of
  // the body survive.
  const auto& plain = found[3];
  EXPECT_EQ(plain.name, "plain");
  EXPECT_EQ(plain.instructions, "  Just do it.");
  EXPECT_TRUE(plain.allow_model_invocation && plain.allow_user_invocation);
  EXPECT_EQ(found[1].id, "0193f0a0-5c1e-7d2a-9b61-4e8f2a7c3d10");
  // An id that does not parse as a UUID is dropped, but the skill itself is kept.
  EXPECT_FALSE(found[0].id);
  // An id is a built-in skill's alone.
  EXPECT_FALSE(SkillScanner::parse_skill_md(root / "ided" / "SKILL.md", "user").id);
  // A user skill carries its file list into its row; other sources do not.
  EXPECT_EQ(SkillScanner::parse_skill_md(root / "plain" / "SKILL.md", "user").to_create_request().files_manifest.size(),
            1u);
  EXPECT_TRUE(plain.to_create_request().files_manifest.empty());

  // The missing user root adds no skills and raises no error, yet it still appears in the summary
  // with a count of 0.
  auto all = SkillScanner({{root, "builtin"}, {dir.path() / "missing", "user"}}).scan_all();
  EXPECT_EQ(all.size(), 4u);
  EXPECT_TRUE(capture.contains("Discovered 4 skill(s) (4 builtin, 0 user)"));
}

TEST_F(SkillRootsTest, AnOversizedSkillMdIsLeftOutWithAWarning) {
  const fs::path root = dir.path() / "scan";
  write(root / "big" / "SKILL.md", "x");
  // One byte over 50 MiB (52,428,800). The file is extended with zero bytes, which are valid
  // UTF-8, so the encoding check is not what rejects it.
  fs::resize_file(root / "big" / "SKILL.md", 52'428'801);
  write(root / "small" / "SKILL.md", "x");
  log::LogCapture capture;
  auto found = SkillScanner::scan_directory(root, "user");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "small");
  EXPECT_TRUE(capture.contains("Failed to parse"));
}

}  // namespace
}  // namespace lumadrift::app::skills
