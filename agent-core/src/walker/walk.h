#pragma once
// A gitignore-aware directory walk: lists the regular files under a folder, depth first in the
// order the operating system lists each folder, with the filters users know from code search.
//
//  - Hidden entries (names starting with ".") are skipped; symbolic links are neither followed nor
//    listed.
//  - ".ignore" files apply everywhere; ".gitignore" files, the repository's "info/exclude" and
//    git's global excludes file apply inside a git repository only (a ".git" in the folder or a
//    parent), up to the repository's top. Ignore files of the root's parent folders count too. A
//    deeper file overrides a shallower one; ".ignore" beats ".gitignore", which beats the
//    exclude file, which beats the global file.
//  - Override globs (gitignore syntax, relative to the root) decide first: an entry one admits is
//    kept even when hidden or ignored; with an admitting glob, other files are left out while
//    folders are still entered; a "!" glob excludes.
//  - Types (names from file_types.h) keep only files whose name matches; a matching file counts as
//    admitted against the hidden rule, as a "!" line of an ignore file does.
// Each folder is opened from its parent's descriptor without following a link, so a folder
// swapped for a link while the walk runs is skipped, never listed through the link.
// Unreadable folders and entries that vanish are skipped without a word.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::walker {

struct WalkOptions {
  std::optional<size_t> max_depth;  // the root is depth 0
  std::vector<std::string> globs;
  std::vector<std::string> types;
  // Checked before each folder: a walk whose caller gave up stops early.
  runtime::CancellationToken cancel;
  // When not -1: an open descriptor of the root folder (the caller keeps it), listed instead of
  // the root opened by its name, for a caller that opened the root the way it trusts.
  int root_fd = -1;
};

// A bad override glob ("invalid glob pattern {}: {}") or type name ("type matcher build failed:
// unrecognized file type: {}").
class WalkError : public Error {
 public:
  using Error::Error;
};

// Calls `visit` with each listed file (the root joined with its relative part); the walk stops
// when `visit` returns false. Throws WalkError before visiting anything.
void walk(const std::filesystem::path& root, const WalkOptions& options,
          const std::function<bool(std::filesystem::path)>& visit);

}  // namespace lumadrift::agent::walker
