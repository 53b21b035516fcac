#pragma once
// Folders the shell tool creates for its own files (spill files, scratch folders): missing parts are
// made 0700, and a folder in a shared place must be a real folder of this user, so another local
// user cannot prepare it (or a link in its place) to read or plant files.

#include <filesystem>

namespace lumadrift::agent {

// Creates every missing component with mode 0700. Throws Error with the system's text.
void create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs, then refuses (Error) unless `dir` is a folder, not a symbolic link, owned by
// this user and closed to group and others.
void ensure_owned_private_dir(const std::filesystem::path& dir);

}  // namespace lumadrift::agent
