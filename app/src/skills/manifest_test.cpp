// The file manifest of a skill folder, on real folders with real links.

#include "app/src/skills/manifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "app/src/db/testing/temp_db_dir.h"
#include "platform/base/blake3.h"

namespace lumadrift::app::skills {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the file is complete before the next
// call looks at it.
void write(const fs::path& file, std::string_view content = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::vector<std::string> paths(const std::vector<models::SkillFile>& m) {
  std::vector<std::string> out;
  for (const auto& f : m) out.push_back(f.path);
  return out;
}

TEST(SkillManifest, ListsRegularFilesInByteOrderAndLeavesOutHiddenBuildAndLinkedEntries) {
  testing::TempDbDir dir;
  const fs::path skill = dir.path() / "s";
  // "target" as a plain file, "Target" and "venv2" are near misses of the skipped folder names and
  // must stay listed.
  for (auto name : {"B.md", "a.md", "a/x", "a-b/x", "target", "Target/y", "venv2/z", "lib/node_modules/m.js", ".env",
                    ".git/config", "venv/v", "__pycache__/c"})
    write(skill / name);
  fs::create_symlink(skill / "a.md", skill / "link.md");
  fs::create_directory_symlink(skill, skill / "loop");     // to itself
  fs::create_directory_symlink("..", skill / "a" / "up");  // to its parent
  // Its target does not exist, so the walk must recognise the link itself without resolving it.
  fs::create_symlink(skill / "missing", skill / "dangling");
  ::chmod((skill / "B.md").c_str(), 0755);

  const auto m = build_manifest(skill);
  // Upper case sorts before lower case by byte, which puts "B.md" and "Target/y" ahead of every
  // "a" path. The indexes below rely on this order: 0 is "B.md", 3 is "a.md".
  EXPECT_EQ(paths(m), (std::vector<std::string>{"B.md", "Target/y", "a-b/x", "a.md", "a/x", "target", "venv2/z"}));
  EXPECT_TRUE(m[0].executable);
  EXPECT_FALSE(m[1].executable);
  EXPECT_EQ(m[3].hash, blake3_hex(std::string_view("x")));
  EXPECT_EQ(m[3].size, 1u);
}

// A name that is not UTF-8 is left out, and so is one in a form that only looks like it: an overlong
// "/" ("\xC0\xAF"), a surrogate, a value past U+10FFFF.
TEST(SkillManifest, LeavesOutNamesThatAreNotWellFormedUtf8) {
  testing::TempDbDir dir;
  const fs::path skill = dir.path() / "s";
  // The last name is a folder, so its well-named file "x" must disappear along with it.
  for (auto name : {"ok.md", "\xC3\xA9t\xC3\xA9.md", "bad\xFF.md", "up\xC0\xAF.md", "half\xED\xA0\x80.md",
                    "far\xF4\x90\x80\x80.md", "dir\xC0\xAF/x"})
    write(skill / name);
  // "o" is 0x6F and the accented name starts with 0xC3, so "ok.md" comes first when bytes compare
  // as unsigned.
  EXPECT_EQ(paths(build_manifest(skill)), (std::vector<std::string>{"ok.md", "\xC3\xA9t\xC3\xA9.md"}));
  // U+10FFFF, the highest code point, is still accepted; the next line is "/" in an overlong
  // three-byte form.
  EXPECT_TRUE(is_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_utf8("\xE0\x80\xAF"));
}

TEST(SkillManifest, FileCountAndByteLimitsAreExactAndNameTheFolder) {
  testing::TempDbDir dir;
  const fs::path many = dir.path() / "many";
  fs::create_directories(many);
  // Empty files keep the byte total at 0, so only the count limit can be hit.
  for (size_t i = 0; i < MAX_SKILL_FILES; ++i) std::ofstream(many / ("f" + std::to_string(i)));
  EXPECT_EQ(build_manifest(many).size(), MAX_SKILL_FILES);
  std::ofstream(many / "one-more");
  try {
    build_manifest(many);
    // Reached only when nothing was thrown; without it, a missing limit would let the test pass
    // unnoticed.
    ADD_FAILURE() << "501 files accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), fmt::format("skill {} has more than 500 files", many.string()));
  }

  const fs::path big = dir.path() / "big";
  fs::create_directories(big);
  { std::ofstream(big / "a"); }
  // Sets the length without writing the content. With the one byte of "b" the total is exactly the
  // limit and passes; "c" takes it one byte over.
  fs::resize_file(big / "a", MAX_SKILL_BYTES - 1);
  write(big / "b", "1");
  EXPECT_EQ(build_manifest(big).size(), 2u);
  write(big / "c", "1");
  try {
    build_manifest(big);
    ADD_FAILURE() << "one byte over accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), fmt::format("skill {} is larger than 52428800 bytes", big.string()));
  }
}

TEST(SkillManifest, UnreadableFileFailsTheManifestUnderItsName) {
  testing::TempDbDir dir;
  write(dir.path() / "s" / "SKILL.md");
  write(dir.path() / "s" / "secret.txt");
  // The file layer refuses one file, as the system does a file this user may not read.
  auto refusing = [](const std::filesystem::path& file) {
    // Injected through the reader because file permissions would not stop a test run as root.
    if (file.filename() == "secret.txt") throw Error(std::generic_category().message(EACCES));
    return read_manifest_file(file);
  };
  try {
    build_manifest(dir.path() / "s", refusing);
    ADD_FAILURE();
  } catch (const Error& e) {
    // message() gives the outermost context, which names the file; the system's reason is not part
    // of this text.
    EXPECT_EQ(e.message(), "read secret.txt");
  }
  // The same folder passes with the default reader, so the failure above came from the refused
  // file alone.
  EXPECT_EQ(build_manifest(dir.path() / "s").size(), 2u);
}

// Spells out the hashed bytes by hand, so a change of layout, which would change every stored
// content hash, fails here.
TEST(SkillManifest, HashCoversPathDigestAndExecutableButNotSize) {
  const std::string h1(64, 'a'), h2(64, 'b');
  std::vector<models::SkillFile> m{{"SKILL.md", h1, 10, false}, {"scripts/run.sh", h2, 20, true}};
  std::string input = "SKILL.md";
  // Added as a single character, since a zero inside a C string literal would end the text there.
  input += '\0';
  input += h1;
  input += '\0';
  // Two zeros in a row: the first is the executable flag of a file that is not executable, the
  // second ends the entry.
  input += '\0';
  input += "scripts/run.sh";
  input += '\0';
  input += h2;
  input += '\1';
  input += '\0';
  EXPECT_EQ(manifest_hash(m), blake3_hex(std::string_view(input)));
  // An empty manifest has a hash too, that of no input at all.
  EXPECT_EQ(manifest_hash({}), blake3_hex(std::string_view()));
  auto resized = m;
  resized[0].size = 99;
  // Only the recorded size differs here, so the hash must stay equal; flipping the executable bit
  // below must change it.
  EXPECT_EQ(manifest_hash(resized), manifest_hash(m));
  auto flipped = m;
  flipped[1].executable = false;
  EXPECT_NE(manifest_hash(flipped), manifest_hash(m));
}

TEST(SkillManifest, NameAndPathChecks) {
  // Spaces, a leading dash and non-ASCII letters are allowed; only a leading dot, a separator or
  // emptiness is refused.
  for (auto ok : {"my skill", "x..", "-a", "ünï", " padded "}) EXPECT_TRUE(is_safe_dir_name(ok)) << ok;
  for (auto bad : {"", ".", "..", ".hidden", "a/b", "a\\b"}) EXPECT_FALSE(is_safe_dir_name(bad)) << bad;
  for (auto ok : {"SKILL.md", "scripts/run.sh", "a//b"}) EXPECT_TRUE(is_safe_relative_path(ok)) << ok;
  // "a/.." would resolve to the folder itself and "a/../../x" to a place outside it; both fall to
  // the same segment test.
  for (auto bad : {"", "/etc/passwd", "../x", "a/../../x", "./x", "a/./b", "a/..", "/"})
    EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
  EXPECT_TRUE(is_content_digest(std::string(64, 'f')));
  // Upper case is refused, so one digest has just one spelling and one blob name.
  EXPECT_FALSE(is_content_digest(std::string(64, 'F')));
  EXPECT_FALSE(is_content_digest("../../../etc/passwd"));
}

}  // namespace
}  // namespace lumadrift::app::skills
