#pragma once
// The current folder of a running bash, read from /proc. Nothing when the process is not bash itself
// (a sandbox wrapper in front of it) or /proc does not tell.

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace lumadrift::agent {

std::optional<std::filesystem::path> shell_cwd(pid_t pid);
// Whether an executable's file name is bash's: "bash" or "bash-" followed by something.
bool is_bash_executable_name(std::string_view name);

}  // namespace lumadrift::agent
