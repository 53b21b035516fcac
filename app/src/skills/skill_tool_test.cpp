// The model's skill tool: its catalog text, its answer and its refusals, on real skill folders.

#include "app/src/skills/skill_tool.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/src/db/testing/temp_db_dir.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;

// The default content serves files whose presence matters but whose text does not.
void write(const fs::path& file, std::string_view content = "x") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Passes raw JSON text through the string overload that SkillTool brings in from llm::Tool, so
// argument reading is exercised along with the call.
std::string call(SkillTool& tool, const std::string& args) { return tool.call(args, runtime::CancellationToken()); }

// Returns the refusal's message, or a marker that matches no expected message when the tool
// answers after all. Exceptions other than ToolError are not caught and fail the test.
std::string refusal(SkillTool& tool, const std::string& args) {
  try {
    call(tool, args);
  } catch (const llm::ToolError& e) {
    return e.message();
  }
  return "<answered>";
}

// Covers the description text: its fixed opening, how one entry is rendered, and the cap of 40.
TEST(SkillTool, CatalogListsFortySkillsOnOneLineEach) {
  const std::string opening =
      "Load the full instructions for a skill by name. Use this when a task matches an available skill.\n\n"
      "<available_skills>\n";
  EXPECT_EQ(opening.size(), 117u);
  EXPECT_EQ(SkillTool({}).description(), opening + "</available_skills>");

  std::vector<SkillCatalogEntry> catalog;
  // The name holds characters that are special in markup, and the expected line shows them written
  // as they are.
  catalog.push_back({"a<\"b", "/x", std::string(200, 'd')});
  catalog.push_back({"lines", "/x", "  first\n\tsecond  "});
  catalog.push_back({"exact", "/x", std::string(120, 'e')});
  catalog.push_back({"none", "/x", std::nullopt});
  const auto text = SkillTool(catalog).description();
  // 200 characters are cut to 119 plus the ellipsis, so the result is 120 characters long,
  // ellipsis included.
  EXPECT_NE(text.find("  <skill name=\"a<\"b\">" + std::string(119, 'd') + "…</skill>\n"), std::string::npos);
  // Line breaks, tabs and repeated spaces collapse to one space and the ends are trimmed, which
  // keeps an entry on one line.
  EXPECT_NE(text.find("  <skill name=\"lines\">first second</skill>\n"), std::string::npos);
  // Exactly 120 characters is still within the limit, so nothing is cut.
  EXPECT_NE(text.find(std::string(120, 'e') + "</skill>"), std::string::npos);
  EXPECT_NE(text.find("<skill name=\"none\">No description</skill>"), std::string::npos);

  // Boundary cases for the summary line: 40 entries need none, 41 leave 1 over and 100 leave 60.
  for (auto [count, summary] : std::vector<std::pair<size_t, std::string>>{{40, ""}, {41, "1"}, {100, "60"}}) {
    std::vector<SkillCatalogEntry> many(count, SkillCatalogEntry{"s", "/x", "d"});
    const auto d = SkillTool(many).description();
    size_t lines = 0;
    // The trailing space in "<skill " matters: it matches the entry tags but not the tag that
    // encloses the list.
    for (size_t at = d.find("<skill "); at != std::string::npos; at = d.find("<skill ", at + 1)) ++lines;
    EXPECT_EQ(lines, 40u);
    EXPECT_EQ(d.find("more skills") != std::string::npos, !summary.empty());
    if (!summary.empty()) {
      EXPECT_NE(d.find("  ...and " + summary + " more skills\n</available_skills>"), std::string::npos);
    }
  }
  EXPECT_EQ(SkillTool({}).parameters().dump(),
            R"({"properties":{"name":{"description":"Skill name from the available_skills catalog","type":"string"}},)"
            R"("required":["name"],"type":"object"})");
}

TEST(SkillTool, AnswersTheBodyTheFolderAndItsFiles) {
  testing::TempDbDir dir;
  const fs::path skill = dir.path() / "pdf";
  write(skill / "SKILL.md", "---\nname: pdf\n---\nUse the scripts.");
  write(skill / "reference.md");
  write(skill / "scripts" / "extract.py");
  // A nested SKILL.md is left out like the one at the top, and the dot entries below are left out
  // with everything inside them.
  write(skill / "scripts" / "SKILL.md");
  write(skill / ".env");
  write(skill / ".git" / "config");
  fs::create_directory_symlink(skill, skill / "scripts" / "again");  // a link back up is never entered
  SkillTool tool({{"pdf", (skill / "SKILL.md").string(), "PDFs"}});
  // The frontmatter is gone from the body, and of the files written just two are listed, as paths
  // relative to the skill folder.
  EXPECT_EQ(call(tool, R"({"name":"pdf"})"),
            "<skill_content name=\"pdf\">\nUse the scripts.\n\nSkill directory: " + skill.string() +
                "\nRelative paths in this skill are relative to the skill directory.\n\n<skill_resources>\n"
                "  <file>reference.md</file>\n  <file>scripts/extract.py</file>\n</skill_resources>\n</skill_content>");
  // The name as the single element of an array gives the same answer as the object form.
  EXPECT_EQ(call(tool, R"(["pdf"])"), call(tool, R"({"name":"pdf"})"));

  const fs::path only = dir.path() / "only";
  write(only / "SKILL.md", "---\nname: only\n---\n");
  SkillTool bare({{"only", (only / "SKILL.md").string(), std::nullopt}});
  // An empty body leaves three line breaks in a row: one after the opening tag and two before the
  // folder line.
  EXPECT_EQ(call(bare, R"({"name":"only"})"),
            "<skill_content name=\"only\">\n\n\nSkill directory: " + only.string() + "\n</skill_content>");
}

TEST(SkillTool, ListsAtMostTwentyFilesInWalkOrder) {
  testing::TempDbDir dir;
  const fs::path skill = dir.path() / "s";
  write(skill / "SKILL.md", "x");
  // Upper case sorts before lower case in byte order, hence A.txt ahead of b.txt although it is
  // written second.
  for (auto name : {"b.txt", "A.txt", "scripts/run.sh"}) write(skill / name);
  std::vector<std::string> files;
  collect_recursive(skill, skill, files, 20);
  EXPECT_EQ(files, (std::vector<std::string>{"A.txt", "b.txt", "scripts/run.sh"}));
  // Adds 25 files, f10 to f34. "many" sorts before "scripts", so after A.txt and b.txt there is
  // room for 18 of them, f10 to f27, and scripts/run.sh no longer fits.
  for (int i = 10; i < 35; ++i) write(skill / "many" / ("f" + std::to_string(i)));
  // collect_recursive appends and counts what is already there, so the list must be emptied before
  // it is used again.
  files.clear();
  collect_recursive(skill, skill, files, 20);
  ASSERT_EQ(files.size(), 20u);
  EXPECT_EQ(files[2], "many/f10");
  EXPECT_EQ(files.back(), "many/f27");
}

TEST(SkillTool, RefusesNamesOutsideTheCatalogAndMissingFiles) {
  testing::TempDbDir dir;
  write(dir.path() / "s" / "SKILL.md", "x");
  // Makes SKILL.md a folder, to reach the refusal for a path that exists but is not a regular
  // file.
  fs::create_directories(dir.path() / "d" / "SKILL.md");
  SkillTool tool({{"Deploy", (dir.path() / "gone" / "SKILL.md").string(), std::nullopt},
                  {"Folder", (dir.path() / "d" / "SKILL.md").string(), std::nullopt}});
  // Differs from the catalog's "Deploy" in case alone, and is refused as unknown before any file
  // is looked at.
  EXPECT_EQ(refusal(tool, R"({"name":"deploy"})"), "Skill error: Unknown skill: deploy");
  EXPECT_EQ(refusal(tool, R"({"name":"Deploy"})"),
            "Skill error: Skill file not found: " + (dir.path() / "gone" / "SKILL.md").string());
  EXPECT_EQ(refusal(tool, R"({"name":"Folder"})"),
            "Skill error: Skill path is not a file: " + (dir.path() / "d" / "SKILL.md").string());
  EXPECT_NE(refusal(tool, R"({"nam":"x"})").find("Invalid arguments"), std::string::npos);
}

// Whatever cannot be read as a name is refused in the one text the model knows, before the catalog
// is looked at; the name alone in an array is read as the name.
TEST(SkillTool, ArgumentsThatNameNoSkillHaveOneText) {
  // With an empty catalog, a name that did get through would be refused as an unknown skill, so
  // the two refusals cannot be confused.
  SkillTool tool({});
  // Covers a missing or wrongly typed name, arrays with two or no elements, values that are
  // neither object nor array, cut-off JSON and no text at all.
  for (const char* args : {R"({"nam":"x"})", R"({"name":5})", R"({"name":null})", R"(["a","b"])", "[]", "null",
                           R"("pdf")", R"({"name":)", ""}) {
    EXPECT_EQ(refusal(tool, args), "Invalid arguments: expected an object with the string \"name\"") << args;
  }
  // The counterpart: a one-element array is read as a name, so the refusal now comes from the
  // catalog lookup.
  EXPECT_EQ(refusal(tool, R"(["pdf"])"), "Skill error: Unknown skill: pdf");
}

}  // namespace
}  // namespace lumadrift::app
