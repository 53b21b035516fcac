/*
 * Finds a process's working folder through its /proc links, but only if its executable carries a
 * bash name.
 */
#include "agent-core/src/process_api/shell_cwd.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace lumadrift::agent {

bool is_bash_executable_name(std::string_view name) {
  return name == "bash" || (name.size() > 4 && name.substr(0, 5) == "bash-");
}

std::optional<std::filesystem::path> shell_cwd(pid_t pid) {
  const std::filesystem::path base = fmt::format("/proc/{}", pid);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(base / "exe", ec);
  if (ec) return std::nullopt;
  // Each link is read separately, so a process that exits between the two reads yields nothing
  // rather than an exception.
  auto cwd = std::filesystem::read_symlink(base / "cwd", ec);
  if (ec) return std::nullopt;
  std::string name = exe.filename().string();
  if (name.empty() || !is_bash_executable_name(name)) return std::nullopt;
  return cwd;
}

}  // namespace lumadrift::agent
