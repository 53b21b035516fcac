#pragma once
// The places of a home folder that a command needs to build and run code: language toolchains and
// the programs they installed (read-only), their download and build caches (writable), and the
// shell's start-up files (read-only). The sandbox shows these and nothing else of the home folder;
// the file tools read them without asking, and anything else of the home folder's hidden places is
// another program's private data (see path_policy).
//
// The user's git identity is not a place: the sandbox gets a generated configuration holding only
// the name and e-mail (see git_identity_text), never the user's own, which may hold credential
// helpers, tokens in URLs or commands git runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::sandbox {

enum class PlaceAccess { ReadOnly, Writable };

struct ToolchainPlace {
  // Relative to the home folder; a final name ending in "*" stands for every entry of its folder
  // whose name starts with the text before it ("lib/python*").
  std::string_view pattern;
  PlaceAccess access;
};

// The table, in the order the sandbox binds it (an outer place before the places inside it).
const std::vector<ToolchainPlace>& toolchain_places();

struct HomePlace {
  std::filesystem::path path;  // below `home`, lexically joined
  PlaceAccess access;
};
// The table's places that exist in `home` (patterns expanded), in table order.
std::vector<HomePlace> existing_toolchain_places(const std::filesystem::path& home);

// Whether `relative` (a path below the home folder, relative to it, lexically normal) lies in a
// place of the table, on the text alone.
bool in_toolchain_place(const std::filesystem::path& relative);

// The user's name and e-mail from the global git configuration (~/.gitconfig, then
// $XDG_CONFIG_HOME/git/config or ~/.config/git/config; the later file wins), as a configuration
// of its own: "[user]" with the two values. Nothing when neither is set. Only plain "name" and
// "email" keys of a "[user]" section are taken; values are quoted for git.
std::optional<std::string> git_identity_text(const std::filesystem::path& home);

}  // namespace lumadrift::agent::sandbox
