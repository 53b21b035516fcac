/*
 * Exercises the table lookups and the git identity in scratch folders, so the real home folder
 * plays no part. The first test judges paths by text alone, then creates a few entries and
 * compares the list found. The second builds up its configuration files step by step, so each
 * expectation depends on the writes before it. It also changes XDG_CONFIG_HOME for the whole
 * process and puts a set value back at the end.
 */
#include "agent-core/src/policy/toolchain_places.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "agent-core/src/tools/testing/scratch_dir.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;
using agent::testing::ScratchDir;

void write(const fs::path& p, const std::string& text) {
  // An output stream does not create folders, so the parents come first. Opening it truncates, so
  // a second write replaces the file.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(ToolchainPlaces, PatternsAndTheirExistingPlaces) {
  for (const char* rel : {".cargo/bin", ".cargo/registry/src/x/lib.rs", ".local/lib/python3.12/site-packages",
                          ".bashrc", "go/pkg/mod/a", ".cache/go-build/00"})
    EXPECT_TRUE(in_toolchain_place(rel)) << rel;
  // Near misses: ".cargo" lies above its places, and ".npmrc" merely begins like ".npm".
  for (const char* rel : {".cargo", ".cargo/credentials.toml", ".local/lib", ".local/share/keyrings", ".cache/app",
                          ".m2/settings.xml", ".gradle/gradle.properties", ".npmrc", "go", "Documents/x"})
    EXPECT_FALSE(in_toolchain_place(rel)) << rel;

  ScratchDir dir;
  const fs::path home = dir.path;
  // "perl5" shares the folder with the python entries but not their stem, so it must stay out of
  // the list.
  for (const char* d : {".local/lib/python3.11", ".local/lib/python3.12", ".local/lib/perl5", ".npm"})
    fs::create_directories(home / d);
  write(home / ".bashrc", "");
  std::vector<HomePlace> places = existing_toolchain_places(home);
  std::vector<std::pair<fs::path, PlaceAccess>> seen;
  for (const auto& p : places) seen.emplace_back(p.path, p.access);
  EXPECT_EQ(seen,
            (std::vector<std::pair<fs::path, PlaceAccess>>{{home / ".bashrc", PlaceAccess::ReadOnly},
                                                           {home / ".local/lib/python3.11", PlaceAccess::ReadOnly},
                                                           {home / ".local/lib/python3.12", PlaceAccess::ReadOnly},
                                                           {home / ".npm", PlaceAccess::Writable}}));
}

// Only who commits reaches the sandbox: no credential helper, no URL with a token, no command.
TEST(ToolchainPlaces, GitIdentityAlone) {
  ScratchDir dir;
  const fs::path home = dir.path;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because changing the environment may invalidate the pointer from getenv.
  const std::string saved = xdg ? xdg : "";
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(git_identity_text(home), std::nullopt);
  write(home / ".gitconfig",
        "[core]\n\tfsmonitor = evil\n[user]\n\tname = \"Ada Lovelace\"\n\temail = old@example.invalid\n\tsigningkey = "
        "K\n[credential]\n\thelper = store\n[url \"https://TOKEN@example.invalid/\"]\n\tinsteadOf = x\n");
  // Sets the email alone, so the name must survive from ".gitconfig".
  write(home / ".config/git/config", "[User]\n  email = ada@example.invalid ; later file wins\n");
  EXPECT_EQ(git_identity_text(home), "[user]\n\tname = \"Ada Lovelace\"\n\temail = \"ada@example.invalid\"\n");
  // A value git would read differently (escapes, quotes inside) is left out rather than guessed.
  write(home / ".config/git/config", "[user]\n\temail = \"a\\\"b\"\n");
  // The quoted value is cut at its second quote, leaving a backslash at the end; it is dropped and
  // the older email returns.
  EXPECT_EQ(git_identity_text(home), "[user]\n\tname = \"Ada Lovelace\"\n\temail = \"old@example.invalid\"\n");
  if (xdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
