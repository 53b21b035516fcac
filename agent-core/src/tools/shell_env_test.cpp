/*
 * Checks the name rules, the environment built for bash, the hint and suggestions, and the JSON
 * store. Lookups read from a map, so these results do not depend on the machine's real
 * environment, and the store works in scratch folders. The store tests compare the exact file text
 * and error texts, and the last one runs saves from several threads at once.
 */
#include "agent-core/src/tools/shell_env.h"

#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::agent::shell_env {
namespace {

using agent::testing::ScratchDir;
using test_support::error_of;

// The returned function owns its map, so it stays usable after the temporary passed in is gone.
Lookup lookup_in(std::map<std::string, std::string> env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ShellEnvTest, NameRules) {
  for (const char* ok : {"A", "_x", "MY_API_KEY", "a1"}) EXPECT_TRUE(is_valid_name(ok)) << ok;
  // The last name is one accented letter in UTF-8, whose bytes fall outside the ASCII ranges.
  for (const char* bad : {"", "1ABC", "MY-VAR", "\xC3\xA9"}) EXPECT_FALSE(is_valid_name(bad)) << bad;
  EXPECT_TRUE(is_allowlisted("path"));
  EXPECT_TRUE(is_allowlisted("Tz"));
  EXPECT_FALSE(is_allowlisted("PATHS"));
  // The match looks for a word anywhere in the name, so KEYBOARD_LAYOUT counts as secret because
  // it contains KEY.
  for (const char* secret : {"MY_API_KEY", "github_token", "KEYBOARD_LAYOUT", "DB_PASSWD"})
    EXPECT_TRUE(is_secret_name(secret)) << secret;
  EXPECT_FALSE(is_secret_name("GOPATH"));
}

TEST(ShellEnvTest, MinimizedEnvironment) {
  // "path" passes the name check but has no value here, while "1BAD" has a value and an invalid
  // name; both are left out. HOME and PATH are also in the allowlist and still appear once.
  auto env = minimized_env({"ZED", "HOME", "PATH", "path", "1BAD"},
                           lookup_in({{"ZED", "z"}, {"HOME", "/h"}, {"PATH", "/bin"}, {"1BAD", "x"}}));
  EXPECT_EQ(env, (EnvList{{"HOME", "/h"}, {"PATH", "/bin"}, {"ZED", "z"}}));
  env = minimized_env({"path"}, lookup_in({{"path", "lower"}}));
  EXPECT_EQ(env, (EnvList{{"path", "lower"}}));
}

TEST(ShellEnvTest, MissingVariableHint) {
  auto lookup = lookup_in({{"GOPATH", "/go"},
                           {"MY_TOOL_HOME", "/t"},
                           {"AWS_SECRET_KEY", "s"},
                           {"A_B", "1"},
                           {"FOO_BAR", "1"},
                           {"http_proxy", "p"},
                           {"HOME_DIR", "/d"}});
  // AWS_SECRET_KEY is set and mentioned, yet the hint must not name it.
  EXPECT_EQ(missing_variable_hint("GOPATH unset; MY_TOOL_HOME missing; AWS_SECRET_KEY", {}, lookup),
            "[hint: GOPATH, MY_TOOL_HOME are set in the app environment but not passed to bash. The user can add "
            "them under Settings > Built-in Tools > Bash environment.]");
  // Two mentions give one name, and a single name switches the wording to "is" and "it".
  EXPECT_EQ(missing_variable_hint("FOO_BAR and FOO_BAR again", {}, lookup),
            "[hint: FOO_BAR is set in the app environment but not passed to bash. The user can add it under "
            "Settings > Built-in Tools > Bash environment.]");
  // Four different misses: lower-case letters in ab_CD, two characters in _A, no value for PATH_X,
  // and no underscore in home.
  EXPECT_EQ(missing_variable_hint("ab_CD _A PATH_X home", {}, lookup), std::nullopt);
  EXPECT_NE(missing_variable_hint("A_B", {}, lookup), std::nullopt);
  EXPECT_EQ(missing_variable_hint("GOPATH", {"GOPATH"}, lookup), std::nullopt);
  // The lower-case name is accepted because it is on the well-known list.
  EXPECT_NE(missing_variable_hint("use http_proxy", {}, lookup), std::nullopt);
  EXPECT_NE(missing_variable_hint("HOME_DIR not found", {}, lookup), std::nullopt);
}

TEST(ShellEnvTest, Suggestions) {
  // TZ is set but not among the well-known names, so it is not suggested. The result follows the
  // order of that list, with GOPATH before EDITOR, not the alphabet.
  auto set = [](const std::string& n) { return n == "EDITOR" || n == "GOPATH" || n == "TZ"; };
  EXPECT_EQ(suggestions(set), (std::vector<std::string>{"GOPATH", "EDITOR"}));
}

TEST(BashEnvStoreTest, SaveAndLoad) {
  ScratchDir dir;
  BashEnvStore store(dir.path / "sub" / "bash_environment.json");
  // Neither the file nor its folder exists yet, and loading gives an empty list; the save below
  // creates both.
  EXPECT_TRUE(store.load().passthrough.empty());
  // " FOO " equals FOO once trimmed, so four inputs leave three names in sorted order.
  EXPECT_EQ(store.save({" FOO ", "BAR", "FOO", "MY_API_KEY"}), (std::vector<std::string>{"BAR", "FOO", "MY_API_KEY"}));
  std::ifstream in(store.path());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"passthrough\": [\n    \"BAR\",\n    \"FOO\",\n    \"MY_API_KEY\"\n  ]\n}");
  EXPECT_EQ(store.load().passthrough, (std::vector<std::string>{"BAR", "FOO", "MY_API_KEY"}));
  // "OK" is valid, but it must not be stored when the name after it fails.
  EXPECT_EQ(error_of([&] { store.save({"OK", "1ABC"}); }), "invalid environment variable name: \"1ABC\"");
  EXPECT_EQ(error_of([&] { store.save({"  "}); }), "invalid environment variable name: \"\"");
  EXPECT_EQ(store.load().passthrough.size(), 3u);  // unchanged
  EXPECT_TRUE(store.save({}).empty());
  std::ifstream again(store.path());
  std::string empty((std::istreambuf_iterator<char>(again)), {});
  EXPECT_EQ(empty, "{\n  \"passthrough\": []\n}");
}

TEST(BashEnvStoreTest, ReadingRules) {
  ScratchDir dir;
  BashEnvStore store(dir.path / "bash_environment.json");
  auto write = [&](const std::string& text) { std::ofstream(store.path()) << text; };
  write(R"({"passthrough": ["X", "1BAD"], "other": 1})");
  EXPECT_EQ(store.load().passthrough, (std::vector<std::string>{"X", "1BAD"}));
  write("{}");
  EXPECT_TRUE(store.load().passthrough.empty());
  // In turn: a repeated key, a document that is not an object, an element that is not a string,
  // and text after the end of the document.
  for (const char* bad : {R"({"passthrough": ["A"], "passthrough": []})", "[]", R"({"passthrough": [1]})", "{} x"}) {
    write(bad);
    EXPECT_EQ(error_of([&] { store.load(); }), "parse " + store.path().string()) << bad;
  }
  std::filesystem::remove(store.path());
  // With a folder in place of the file the failure must come from reading, not parsing.
  std::filesystem::create_directory(store.path());
  EXPECT_EQ(error_of([&] { store.load(); }), "read " + store.path().string());
}

TEST(BashEnvStoreTest, ConcurrentSavesNeverMixFiles) {
  ScratchDir dir;
  BashEnvStore store(dir.path / "bash_environment.json");
  std::vector<std::thread> threads;
  // The thread number is captured by value because the loop goes on changing it while the threads
  // run.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::string> names;
      for (int i = 0; i < 200; ++i) names.push_back("NAME_" + std::to_string(t) + "_" + std::to_string(i));
      for (int k = 0; k < 20; ++k) store.save(names);
    });
  for (auto& t : threads) t.join();
  auto loaded = store.load().passthrough;
  ASSERT_EQ(loaded.size(), 200u);
  // Cutting at the last underscore turns NAME_3_17 into NAME_3. If the 200 names share that
  // prefix, the file holds one thread's list and not a mixture.
  std::string prefix = loaded.front().substr(0, loaded.front().rfind('_'));
  for (const auto& name : loaded) EXPECT_EQ(name.rfind(prefix, 0), 0u);
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
  // A single entry in the folder shows that no temporary file was left behind.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace lumadrift::agent::shell_env
