/*
 * Runs the edit tool against real files in temporary directories and checks the reply text, often
 * together with the bytes left on disk. Within a test, the calls build on one another: each starts
 * from the file the previous one left, so reordering them changes the expected counts, line
 * numbers and notes. Exact comparisons pin down a whole reply, while prefix and substring checks
 * leave its tail free to change.
 */
#include "agent-core/src/tools/edit.h"

#include <gtest/gtest.h>

#include "agent-core/src/files/anchor_store.h"
#include "agent-core/src/files/edit_anchor.h"
#include "agent-core/src/testing/fixture_home.h"
#include "agent-core/src/testing/temp_tree.h"
#include "agent-core/src/testing/tool_call.h"

namespace lumadrift::agent::tools {
namespace {

using testing::call_tool;
using Json = nlohmann::json;

TEST(EditTool, ExactBatchAndArgumentForms) {
  testing::TempTree tree;
  const std::string path = tree.file("a.txt", "alpha\nbeta\ngamma\nbeta\n").string();
  EditTool tool;
  auto one = call_tool(tool, {{"path", path}, {"old_string", "alpha"}, {"new_string", "ALPHA"}});
  ASSERT_TRUE(one.ok) << one.text;
  const std::string after = "ALPHA\nbeta\ngamma\nbeta\n";
  EXPECT_EQ(one.text, "Successfully replaced 1 occurrence(s) in " + path + "\n[" + path + "#" +
                          edit_anchor::content_tag(after) +
                          "]\n     1\tALPHA\n     2\tbeta\n     3\tgamma\n     4\tbeta");
  auto ambiguous = call_tool(tool, {{"path", path}, {"old_string", "beta"}, {"new_string", "B"}});
  // Searching backwards from position 0 can only match at the very start, so this is a starts-with
  // test. Without replace_all, two exact matches are refused, and both stay in place for the batch
  // below.
  EXPECT_EQ(ambiguous.text.rfind("Edit error: old_string appears 2 times in " + path, 0), 0u) << ambiguous.text;
  auto batch =
      call_tool(tool, {{"path", path},
                       {"edits", Json::array({{{"old_string", "beta"}, {"new_string", "B"}, {"replace_all", true}},
                                              {{"old_string", "gamma"}, {"new_string", "G"}}})}});
  // Summary items count from 1, whereas argument errors such as edits[1] below count from 0. The
  // cut at the first newline followed by a bracket drops the tag header and window, and leaves one
  // newline at the end of the list.
  ASSERT_TRUE(batch.ok) << batch.text;
  EXPECT_EQ(batch.text.substr(0, batch.text.find("\n[")),
            "Applied 2 edits to " + path +
                "\n- edit 1: replaced all 2 occurrences (first at line 2)\n"
                "- edit 2: replaced 1 occurrence at line 3\n");
  EXPECT_EQ(tree.read("a.txt"), "ALPHA\nB\nG\nB\n");

  // The second row passes an empty edits array along with old_string and still expects the "not
  // both" error, so mixing the forms is checked before emptiness. The last row has a stale tag and
  // text that is not in the file; a stale tag with matching text succeeds with a note instead.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"old_string", "a"}, {"new_string", "a"}}, "old_string and new_string are identical; nothing to change"},
      {{{"old_string", "a"}, {"edits", Json::array()}}, "Pass either edits (array) or old_string/new_string, not both"},
      {{{"edits", Json::array()}}, "edits must be a non-empty array"},
      {{{"new_string", "a"}}, "Provide either old_string + new_string, or an edits array of replacements"},
      {{{"edits",
         Json::array({{{"old_string", "x"}, {"new_string", "y"}}, {{"old_string", "z"}, {"new_string", "z"}}})}},
       "edits[1]: old_string and new_string are identical; nothing to change"},
      {{{"edits", Json::array({{{"old_string", "NOPE"}, {"new_string", "y"}}})}, {"tag", "0000"}},
       "Content anchor is stale: the file no longer hashes to tag 0000"},
  };
  for (auto& c : cases) {
    c.args["path"] = path;
    auto r = call_tool(tool, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Edit error: " + c.error, 0), 0u) << r.text;
  }
  // One item over the limit of 32. The file contains no "x", so getting the limit error shows that
  // the size is checked before any matching.
  std::vector<Json> too_many(33, {{"old_string", "x"}, {"new_string", "y"}});
  EXPECT_EQ(call_tool(tool, {{"path", path}, {"edits", too_many}}).text,
            "Edit error: edits supports at most 32 items; split the work across calls");
}

TEST(EditTool, FuzzyMatchingAndItsRefusalOnChangedFiles) {
  testing::TempTree tree;
  const std::string path = tree.file("f.py", "def f():\n    if x:\n        go()\n    return 1\n").string();
  EditTool tool;
  // The file indents these lines by 4 and 8 spaces, old_string by 0 and 4, so there is no exact
  // occurrence, but the relative indentation agrees. The match covers whole lines, including the 4
  // spaces before "if".
  auto fuzzy = call_tool(tool, {{"path", path}, {"old_string", "if x:\n    go()"}, {"new_string", "if y:\n  stop()"}});
  ASSERT_TRUE(fuzzy.ok) << fuzzy.text;
  EXPECT_EQ(fuzzy.text.substr(0, fuzzy.text.find('\n')),
            "Replaced 1 fuzzy-matched occurrence in " + path +
                " (line 2, 100% similar to old_string; whitespace/indentation differences were tolerated)");
  // The replacement keeps exactly the indentation the model wrote.
  EXPECT_EQ(tree.read("f.py"), "def f():\nif y:\n  stop()\n    return 1\n");

  // Another program changes the file: an exact match still applies with a note, fuzzy does not.
  tree.file("f.py", "def f():\n    if z:\n        run()\n    return 1\n");
  auto refused = call_tool(tool, {{"path", path}, {"old_string", "if z:\n    run()"}, {"new_string", "pass"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("The file changed since it was last read/written by this app"), std::string::npos);
  EXPECT_NE(refused.text.find("Fuzzy matching is disabled for this edit."), std::string::npos);
  // The note still appears here, so the refused call did not mark the changed content as seen.
  auto exact = call_tool(tool, {{"path", path}, {"old_string", "return 1"}, {"new_string", "return 2"}});
  ASSERT_TRUE(exact.ok) << exact.text;
  EXPECT_NE(exact.text.find(" NOTE: the file changed since it was last read/written by this app"), std::string::npos);

  auto stale =
      call_tool(tool, {{"path", path}, {"old_string", "return 2"}, {"new_string", "return 3"}, {"tag", "ffff"}});
  ASSERT_TRUE(stale.ok);
  EXPECT_NE(stale.text.find("NOTE: content tag ffff is stale"), std::string::npos);
}

TEST(EditTool, NoopGuardSuffixResolutionAndPolicy) {
  testing::TempTree tree;
  const std::string path = tree.file("n.txt", "same\n").string();
  EditTool tool(tree.root);
  // Two edits that cancel each other out.
  const Json cancel = {{"path", path},
                       {"edits", Json::array({{{"old_string", "same"}, {"new_string", "tmp"}},
                                              {{"old_string", "tmp"}, {"new_string", "same"}}})}};
  const std::string byte_identical =
      "Edit error: The edit would leave the file byte-identical: the matched text already equals new_string. Re-read "
      "the file and edit the actual current content.";
  EXPECT_EQ(call_tool(tool, cancel).text, byte_identical);
  EXPECT_EQ(call_tool(tool, cancel).text, byte_identical);
  // The guard counts identical attempts: the first two get the plain error, the third gets the
  // stronger one.
  EXPECT_EQ(
      call_tool(tool, cancel).text.rfind("Edit error: This identical no-op edit was already attempted 3 times.", 0),
      0u);

  // A missing path is matched as a suffix of files under the root given to the tool.
  // "deep/unique.rs" fits one file and is edited; "twice.rs" fits two, so the call fails and lists
  // candidates, although either file contains "1".
  tree.file("src/deep/unique.rs", "fn a() {}\n");
  tree.file("src/x/twice.rs", "1\n");
  tree.file("src/y/twice.rs", "1\n");
  auto found = call_tool(tool, {{"path", "deep/unique.rs"}, {"old_string", "a()"}, {"new_string", "b()"}});
  ASSERT_TRUE(found.ok) << found.text;
  EXPECT_NE(found.text.find(" (resolved missing deep/unique.rs by unique workspace suffix)"), std::string::npos);
  auto two = call_tool(tool, {{"path", "twice.rs"}, {"old_string", "1"}, {"new_string", "2"}});
  EXPECT_EQ(two.text.rfind("Edit error: File not found: twice.rs. Possible matches under the workspace root:\n  ", 0),
            0u)
      << two.text;

  testing::FixtureHome home;
  auto through_link =
      call_tool(tool, {{"path", (home.project / "rc").string()}, {"old_string", "x"}, {"new_string", "y"}});
  EXPECT_EQ(through_link.text.rfind("Edit error: Write blocked: ", 0), 0u) << through_link.text;
  // Bytes 0xFF and 0xFE never occur in UTF-8, so the call fails on the encoding rather than
  // reporting that "a" was not found.
  tree.file("bin.dat", std::string("\xff\xfe", 2));
  EXPECT_EQ(call_tool(tool, {{"path", (tree.root / "bin.dat").string()}, {"old_string", "a"}, {"new_string", "b"}})
                .text.rfind("Edit error: File is not valid UTF-8: ", 0),
            0u);
}

}  // namespace
}  // namespace lumadrift::agent::tools
