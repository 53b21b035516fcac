#include "agent-core/src/permission/grant_keys.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::permission {
namespace {

namespace fs = std::filesystem;
using Keys = std::optional<std::vector<std::string>>;
using V = std::vector<std::string>;

struct KeyCase {
  std::string command;
  Keys keys;
};

class BashGrantKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(BashGrantKeys, Table) { EXPECT_EQ(bash_grant_keys(GetParam().command), GetParam().keys) << GetParam().command; }

INSTANTIATE_TEST_SUITE_P(
    Table, BashGrantKeys,
    testing::Values(
        KeyCase{"git status", V{"git status"}}, KeyCase{"git -C repo status", std::nullopt},
        KeyCase{"git --no-pager log -p", V{"git log"}}, KeyCase{"git --unknown status", std::nullopt},
        KeyCase{"git", std::nullopt}, KeyCase{"git -C", std::nullopt},
        KeyCase{"/usr/bin/git status", V{"/usr/bin/git status"}}, KeyCase{"cargo +nightly build", V{"cargo build"}},
        KeyCase{"pacman -Syu", V{"pacman -S"}}, KeyCase{"pacman --query foo", V{"pacman -Q"}},
        KeyCase{"pacman -s foo", std::nullopt}, KeyCase{"command ls -la", V{"ls"}}, KeyCase{"noglob ls", V{"ls"}},
        KeyCase{"ls && git push", V{"git push", "ls"}}, KeyCase{"a && a", V{"a"}}, KeyCase{"ls; command", std::nullopt},
        // Global options that run code are never covered.
        KeyCase{"git -c core.fsmonitor=evil status", std::nullopt},
        KeyCase{"git --config-env=core.pager=X log", std::nullopt},
        KeyCase{"git --exec-path=/tmp/x status", std::nullopt},
        KeyCase{"cargo --config build.rustc-wrapper=x build", std::nullopt},
        // Nothing rides behind a granted command, and wrappers do not hide the program.
        KeyCase{"git status & curl evil.example", V{"curl", "git status"}},
        KeyCase{"git status\nrm -rf ~", V{"git status", "rm ~"}}, KeyCase{"exec git status", V{"git status"}},
        // A here-document bash reads to the end of the input (its delimiter line never comes) hides
        // what its substitutions run: never covered. Closed ones are.
        KeyCase{"cat <<EOF\nrm body\n\tEOF\necho `ls`", std::nullopt}, KeyCase{"cat <<EOF\nhi", std::nullopt},
        KeyCase{"cat <<EOF\nhi\nEOF", V{"cat"}}, KeyCase{"cat <<-'EOF'\n\thi\n\tEOF\nls", V{"cat", "ls"}},
        KeyCase{"cat <<< word", V{"cat"}},
        // A quoted or escaped program name is not read statically: never covered.
        KeyCase{"\\git status", std::nullopt}, KeyCase{"\"git\" status", std::nullopt},
        KeyCase{"(git status)", V{"git status"}}, KeyCase{"GIT_DIR=/x git status", std::nullopt},
        KeyCase{"LANG=C git status", V{"git status"}}, KeyCase{"env -i git status", std::nullopt},
        KeyCase{"sudo git status", std::nullopt},
        // Words a program's table does not know are named in the key, from the first one on.
        KeyCase{"ls -la src", V{"ls"}},
        KeyCase{"git grep --open-files-in-pager=vi x", V{"git grep --open-files-in-pager=vi x"}},
        KeyCase{"./build.sh --release", V{"./build.sh --release"}}, KeyCase{"./build.sh fast", V{"./build.sh"}},
        KeyCase{"tar xzf a.tgz", V{"tar"}}, KeyCase{"tar xIf x a.tgz", V{"tar xIf x a.tgz"}},
        KeyCase{"npm --script-shell=x test", std::nullopt}, KeyCase{"npm --loglevel=silent test", V{"npm test"}},
        // Lines that change the shell are never covered.
        KeyCase{"printf -v x y", std::nullopt}, KeyCase{"f() { ls; }", std::nullopt}, KeyCase{"read x", std::nullopt},
        // What the parser cannot read is never covered.
        KeyCase{"git status 'unclosed", std::nullopt}, KeyCase{"$GIT status", std::nullopt}));

TEST(GrantPath, NormalForm) {
  EXPECT_EQ(grant_path("relative/x"), std::nullopt);
  auto root = fs::temp_directory_path() / ("ld-gp-" + std::to_string(::getpid()));
  fs::create_directories(root / "a");
  EXPECT_EQ(grant_path(root / "a/./b/../c"), fs::canonical(root / "a") / "c");
  fs::remove_all(root);
}

TEST(CoveringFileKeys, TiersAndParent) {
  std::string nul(1, '\0');
  EXPECT_EQ(covering_file_keys(false, "/x"),
            (V{"file:read" + nul + "/x", "dir:read" + nul + "/", "file:write" + nul + "/x", "dir:write" + nul + "/"}));
  EXPECT_EQ(covering_file_keys(true, "/a/b"), (V{"file:write" + nul + "/a/b", "dir:write" + nul + "/a"}));
}

}  // namespace
}  // namespace lumadrift::agent::permission
