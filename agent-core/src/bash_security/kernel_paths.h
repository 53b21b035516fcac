#pragma once
// Path spellings the kernel reads otherwise than their text: "/dev/fd/.." is "/proc/self" (the fd
// folder is a link into the process), and "/proc/self/root/x" (or any process's root) is "/x" for a
// process that shares the root. Also the places outside the start-up files where a file written
// now runs code later: desktop entries and session-bus services.

#include <filesystem>
#include <optional>

#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::bash_security {

// The absolute path with those spellings undone, lexically normalised; the path itself when it
// holds none.
std::filesystem::path kernel_form(const std::filesystem::path& path);

// A desktop entry or a session-bus service folder ("~/.local/share/applications/x.desktop" runs
// when a file of its type is opened): a write there needs the user's word.
std::optional<path_policy::ReadBlock> launcher_place(const std::filesystem::path& path);

// A second name (a hard link) of a protected file: a secret the file tools refuse, or one of the
// home folder's start-up files and git settings. Judged by device and inode on the file the path
// leads to; nothing when it leads to no file with more than one name.
std::optional<path_policy::ReadBlock> protected_alias(const std::filesystem::path& path);

}  // namespace lumadrift::agent::bash_security
