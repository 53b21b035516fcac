/*
 * Reads the running executable's path from Linux's /proc, then probes the disk relative to its
 * folder; nothing is cached between calls.
 */
#include "app/src/resources/resources.h"

#include "platform/base/error.h"

namespace lumadrift::app {

namespace fs = std::filesystem;

fs::path resource_root_for(const fs::path& exe_dir) {
  std::error_code ec;
  fs::path beside = exe_dir / "resources";
  // With `ec` passed, a folder that cannot be examined counts as absent instead of throwing.
  if (fs::is_directory(beside, ec)) return beside;
  fs::path installed = (exe_dir.parent_path() / "share" / "lumadrift" / "resources").lexically_normal();
  if (fs::is_directory(installed, ec)) return installed;
  return beside;
}

fs::path resource_root() {
  std::error_code ec;
  // The link names the real binary, so starting through a symlink elsewhere still finds the
  // resources.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error::format("cannot read the program's own path: {}", ec.message());
  return resource_root_for(exe.parent_path());
}

}  // namespace lumadrift::app
