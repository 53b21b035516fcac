#include "agent-core/src/tools/write.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "agent-core/src/files/edit_anchor.h"
#include "agent-core/src/testing/fixture_home.h"
#include "agent-core/src/testing/temp_tree.h"
#include "agent-core/src/testing/tool_call.h"

namespace lumadrift::agent::tools {
namespace {

using testing::call_tool;

TEST(WriteTool, CreatesReplacesAndCountsLines) {
  testing::TempTree tree;
  auto history = file_history::FileHistory::create(tree.base() / "history", "turn-1");
  WriteTool tool(std::nullopt, history);
  const std::string path = (tree.root / "a/b/new.txt").string();
  auto created = call_tool(tool, {{"path", path}, {"content", "x\ny"}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.text,
            "Created " + path + " (2 lines, 3 bytes)\n[" + path + "#" + edit_anchor::content_tag("x\ny") + "]");
  EXPECT_EQ(tree.read("a/b/new.txt"), "x\ny");
  auto wrote = call_tool(tool, {{"path", path}, {"content", ""}});
  EXPECT_EQ(wrote.text.substr(0, wrote.text.find('\n')), "Wrote " + path + " (0 lines, 0 bytes)");
  auto entries = file_history::turn_entries(tree.base() / "history", "turn-1");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].existed);

  auto script = call_tool(tool, {{"path", (tree.root / "run.sh").string()}, {"content", "#!/bin/sh\necho hi\n"}});
  EXPECT_NE(script.text.find("(2 lines, 18 bytes) [marked executable]"), std::string::npos);
  struct stat st {};
  ::stat((tree.root / "run.sh").c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  auto huge = call_tool(tool, {{"path", (tree.root / "big.txt").string()}, {"content", std::string(5 << 20, 'x')}});
  EXPECT_EQ(huge.text.find('\n'), std::string::npos);
}

TEST(WriteTool, RefusesMisfiresGeneratedFilesAndProtectedTargets) {
  struct Case {
    const char* path;
    bool selector;
  } cases[] = {{"a.rs:12-30", true}, {"a.rs:raw", true},       {"a.rs:5,9", true},
               {"a.rs:3+4", true},   {"a.rs:conflicts", true}, {"a.rs:12-", false},
               {"a.rs:abc", false},  {":12", false},           {"a.rs:", false}};
  for (const auto& c : cases) {
    const auto m = write_target_misfire(c.path);
    EXPECT_EQ(m && m->find("read selector") != std::string::npos, c.selector) << c.path;
  }
  EXPECT_TRUE(write_target_misfire("src/a.rs;src/b.rs"));
  EXPECT_FALSE(write_target_misfire("one;two"));
  EXPECT_FALSE(write_target_misfire("src/a.rs;"));

  testing::TempTree tree;
  WriteTool tool;
  tree.file("x.pb.go", "package x\n");
  tree.file("gen.ts", "// @generated\n");
  tree.file("late.ts", std::string(4100, ' ') + "@generated");
  for (auto name : {"x.pb.go", "gen.ts"}) {
    auto r = call_tool(tool, {{"path", (tree.root / name).string()}, {"content", "y"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Write error: Refusing to overwrite generated file: ", 0), 0u) << r.text;
  }
  EXPECT_TRUE(call_tool(tool, {{"path", (tree.root / "late.ts").string()}, {"content", "y"}}).ok);
  EXPECT_TRUE(call_tool(tool, {{"path", (tree.root / "new.pb.go").string()}, {"content", "y"}}).ok);

  // A link inside the project leads to a protected start-up file: the write must not pass through.
  testing::FixtureHome home;
  auto through_link = call_tool(tool, {{"path", (home.project / "rc").string()}, {"content", "evil"}});
  EXPECT_FALSE(through_link.ok);
  EXPECT_EQ(through_link.text.rfind("Write error: Write blocked: ", 0), 0u) << through_link.text;
  auto hooks = call_tool(tool, {{"path", (home.project / "hooks/pre-commit").string()}, {"content", "x"}});
  EXPECT_FALSE(hooks.ok) << hooks.text;
  EXPECT_EQ(call_tool(tool, {{"path", "a"}}).text,
            "failed to parse tool arguments: missing field `content` at line 1 column 12");
}

}  // namespace
}  // namespace lumadrift::agent::tools
