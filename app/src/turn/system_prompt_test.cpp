/*
 * Holds the prompt texts to exact strings, so a changed space or line break fails here. Most cases
 * call the builders with literal values; the git case needs a real temporary folder, the date case
 * a fixed time zone and the settings case a real database. kNoDir and kTmp serve both the Files
 * table and the golden prompt, so a wording change is made once for both.
 */
#include "app/src/turn/system_prompt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent-core/src/visual_output/visual_output_prompt.h"
#include "app/src/turn/testing/turn_fixture.h"

namespace lumadrift::app::chat {
namespace {

namespace fs = std::filesystem;

TEST(SystemPrompt, EnvironmentBlockIsExact) {
  EXPECT_EQ(
      build_env_block("openai", "gpt-4o", "Tue Mar 04 2025", "linux", std::nullopt),
      "\n\nYou are running on model openai/gpt-4o\n\n## Environment\n\n- Platform: linux\n- Today's date: Tue Mar "
      "04 2025");
  // The directory does not exist, which must give "no" without throwing, while the path is still
  // printed as given.
  EXPECT_EQ(build_env_block("p", "m", "d", "linux", "/no/such/dir"),
            "\n\nYou are running on model p/m\n\n## Environment\n\n- Platform: linux\n- Today's date: d\n- Working "
            "directory: /no/such/dir\n- Is directory a git repo: no");
}

TEST(SystemPrompt, GitFileCountsAsRepository) {
  testing::TempDbDir dir;
  // This is the form ".git" takes in a linked worktree. The target need not exist, because the
  // probe never reads the content.
  std::ofstream(dir.path() / ".git") << "gitdir: ../main/.git/worktrees/x\n";
  // Only the ending is compared, as the temporary path differs between runs.
  EXPECT_TRUE(build_env_block("p", "m", "d", "linux", dir.path().string()).ends_with("- Is directory a git repo: yes"));
}

TEST(SystemPrompt, DateIsLocalAndZeroPadded) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  // localtime_r is not required to look at TZ again by itself, so tzset makes the change take
  // effect.
  tzset();
  // A one-digit day shows the zero padding: the 4th must print as "04".
  EXPECT_EQ(format_prompt_date(1741089600), "Tue Mar 04 2025");  // 2025-03-04 12:00 UTC
  // An unset TZ and an empty one mean different things, so the unset case is restored by removing
  // the variable.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// One row of the Files table; an `expected` of nullopt means that no section is produced.
struct FilesCase {
  bool writes;
  bool bash;
  std::optional<std::string> working_directory;
  std::optional<std::string> expected;
};
// GoogleTest finds this by argument lookup and uses it to describe the row in a failure message.
void PrintTo(const FilesCase& c, std::ostream* os) {
  *os << "writes=" << c.writes << " bash=" << c.bash << " dir=" << c.working_directory.value_or("none");
}

// The leading :: is needed, because plain `testing` in this namespace means
// lumadrift::app::testing.
class FilePlacementTest : public ::testing::TestWithParam<FilesCase> {};

TEST_P(FilePlacementTest, PicksTheSentences) {
  const auto& p = GetParam();
  EXPECT_EQ(file_placement_instructions(p.working_directory, p.writes, p.bash), p.expected);
}

const std::string kNoDir =
    "This conversation has no working directory. Before saving a deliverable, ask the user where it should go (or "
    "suggest setting a working directory) unless they already gave a path; mention each saved file's path in your "
    "reply.";
const std::string kTmp =
    "Keep scratch and intermediate files (downloads, temporary scripts, partial results) in $TMPDIR, not next to the "
    "user's files.";
// The rows cover both placement sentences, both scratch sentences and the missing section. The
// third has bash without a file-writing tool and still gets the full section; the last shows that
// a working directory alone gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, FilePlacementTest,
    ::testing::Values(FilesCase{true, true, std::nullopt, "## Files\n\n- " + kNoDir + "\n- " + kTmp},
                      FilesCase{true, false, std::nullopt,
                                "## Files\n\n- " + kNoDir + "\n- Do not leave scratch or intermediate files behind."},
                      FilesCase{false, true, "/w",
                                "## Files\n\n- Save files the user asked for (deliverables) in the working directory "
                                "(/w), at the location they named, or in an outputs/ folder there when they named "
                                "none. Mention each saved file's path in your reply.\n- " +
                                    kTmp},
                      FilesCase{false, false, "/w", std::nullopt}));

// The golden prompt compares the skill and MCP paragraphs with their own constants, so it cannot
// notice an edit to them; these sizes notice one that changes the length.
TEST(SystemPrompt, FixedParagraphSizes) {
  EXPECT_EQ(kNoDir.size(), 224u);
  EXPECT_EQ(kTmp.size(), 125u);
  EXPECT_EQ(kSkillParagraph.size(), 118u);
  EXPECT_EQ(kMcpParagraph.size(), 336u);
}

TEST(SystemPrompt, GoldenTurnPrompts) {
  const std::string env = build_env_block("anthropic", "claude-x", "Tue Mar 04 2025", "linux", std::nullopt);
  const std::string visual = "VISUAL";
  // `env` starts with "\n\n", so it is joined to "Base." without a separator.
  EXPECT_EQ(finish_system_prompt("Base." + env, {.visual_section = visual,
                                                 .files_section = file_placement_instructions(std::nullopt, true, true),
                                                 .has_skills = true,
                                                 .has_mcp_tool_use = true}),
            "Base.\n\nYou are running on model anthropic/claude-x\n\n## Environment\n\n- Platform: linux\n- Today's "
            "date: Tue Mar 04 2025\n\nVISUAL\n\n## Files\n\n- " +
                kNoDir + "\n- " + kTmp + "\n\n" + std::string(kSkillParagraph) + "\n\n" + std::string(kMcpParagraph));
  // Tools on but nothing that writes files: no Files section; an empty base starts with the block.
  EXPECT_EQ(finish_system_prompt(env, {.visual_section = visual}), env + "\n\nVISUAL");
  // Tools off: the base alone, or no prompt at all.
  EXPECT_EQ(finish_system_prompt("Base.", {.disable_tools = true, .visual_section = visual}), "Base.");
  // An empty result must be nullopt and not an empty string.
  EXPECT_EQ(finish_system_prompt("", {.disable_tools = true}), std::nullopt);
}

class VisualSettingsTest : public testing::TurnFixture {};

TEST_F(VisualSettingsTest, OnlyExactFalseTurnsASwitchOff) {
  // Nothing is stored yet, so this also ties the default flags to the prompt that absent settings
  // give.
  EXPECT_EQ(visual_output_instructions(db), agent::visual_output_prompt({}));
  setting("render_svg_figures", "False");
  setting("render_openui_blocks", "0");
  EXPECT_EQ(visual_output_instructions(db), agent::visual_output_prompt({}));
  setting("render_svg_figures", "false");
  // The openui setting still holds "0" here and stays on, so only svg differs from the defaults.
  EXPECT_EQ(visual_output_instructions(db), agent::visual_output_prompt({.svg = false}));
}

}  // namespace
}  // namespace lumadrift::app::chat
