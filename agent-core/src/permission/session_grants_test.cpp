/*
 * Checks that grants cover just what was approved, which scopes a call offers, how a call is
 * named, and which file URIs give a local path. The scope and subject tests go through tool_facts,
 * so they need the tool list to be declared before they run.
 */
#include "agent-core/src/permission/session_grants.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/permission/url.h"

namespace lumadrift::agent::permission {
namespace {

using nlohmann::json;

TEST(SessionGrants, KeyFormsDoNotCrossOver) {
  SessionGrants g;
  EXPECT_FALSE(g.tool_granted("bash"));
  g.grant_scope(GrantScope::bash({"git status"}));
  EXPECT_FALSE(g.tool_granted("bash"));
  EXPECT_TRUE(g.bash_command_granted("git status"));
  // Every part of a compound command needs its own key, and "git push" has none.
  EXPECT_FALSE(g.bash_command_granted("git status && git push"));
  // The program's name comes from a variable, so the grant for "git status" must not cover it.
  EXPECT_FALSE(g.bash_command_granted("$X status"));
  g.grant_scope(GrantScope::server_tool("s", "t"));
  EXPECT_TRUE(g.server_tool_granted("s", "t"));
  EXPECT_FALSE(g.server_tool_granted("s", "u"));
  EXPECT_FALSE(g.server_tool_granted("r", "t"));
}

TEST(SessionGrants, DirectoryKeysCoverFilesDirectlyInside) {
  SessionGrants g;
  g.grant_scope(GrantScope::directory("edit", "/w/src"));
  EXPECT_TRUE(g.file_granted(true, "/w/src/a.cpp"));
  // A folder grant stops at its direct children; subfolders need their own.
  EXPECT_FALSE(g.file_granted(true, "/w/src/sub/a.cpp"));
  EXPECT_TRUE(g.file_granted(false, "/w/src/a.cpp"));  // a write grant covers reading
}

TEST(GrantScopes, SessionAndRemembered) {
  EXPECT_EQ(grant_scope("bash", json{{"command", "git status"}}), GrantScope::bash({"git status"}));
  // Without usable keys the answer is nothing, not a grant for all of bash.
  EXPECT_EQ(grant_scope("bash", json{{"command", "git --x"}}), std::nullopt);
  EXPECT_EQ(grant_scope("edit", json{{"path", "/w/a"}}), GrantScope::for_tool("edit"));
  // A tool-wide scope reads no arguments, so an empty object is enough.
  EXPECT_EQ(grant_scope("kill_shell", json::object()), GrantScope::for_tool("kill_shell"));
  EXPECT_EQ(grant_scope("read", json{{"path", "/x"}}), std::nullopt);
  EXPECT_EQ(grant_scope("frobnicate", json::object()), std::nullopt);
  // Neither file nor folder has to exist for the folder to be remembered.
  EXPECT_EQ(remember_scope("write", json{{"path", "/no-such-root/w/a.txt"}}),
            GrantScope::directory("write", "/no-such-root/w"));
  EXPECT_EQ(remember_scope("write", json{{"path", "relative.txt"}}), std::nullopt);
}

TEST(SubjectFor, FieldsAndFallbacks) {
  EXPECT_EQ(subject_for("bash", json{{"command", "ls"}}), "ls");
  // Arguments that are not an object have no fields, so the tool's own name stands in.
  EXPECT_EQ(subject_for("bash", json("not an object")), "bash");
  EXPECT_EQ(subject_for("glob", json{{"path", "/x"}}), "glob");
}

TEST(FileUriPath, HostsAndSchemes) {
  EXPECT_EQ(file_uri_path("file:///tmp/a%20b"), std::filesystem::path("/tmp/a b"));
  EXPECT_EQ(file_uri_path("file://localhost/tmp/a"), std::filesystem::path("/tmp/a"));
  // A remote host's file is not the local file with the same path.
  EXPECT_EQ(file_uri_path("file://example.com/tmp/a"), std::nullopt);
  EXPECT_EQ(file_uri_path("https://example.com/tmp/a"), std::nullopt);
  EXPECT_EQ(file_uri_path("not a uri"), std::nullopt);
}

}  // namespace
}  // namespace lumadrift::agent::permission
