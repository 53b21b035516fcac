#include "agent-core/src/file_history.h"

#include <sys/stat.h>

namespace lumadrift::agent::file_history {

namespace fs = std::filesystem;

size_t sweep(const fs::path& root, std::chrono::nanoseconds max_age, std::chrono::system_clock::time_point now) {
  size_t removed = 0;
  std::error_code ec;
  // Links are never followed: not in place of the root, nor as a conversation's or a turn's folder
  // (symlink_status), so a planted link cannot lead the removal out of the file-history folder.
  if (fs::is_symlink(fs::symlink_status(root, ec))) return 0;
  for (fs::directory_iterator conv(root, ec), end; !ec && conv != end; conv.increment(ec)) {
    std::error_code e;
    if (!fs::is_directory(conv->symlink_status(e)) || e) continue;
    for (fs::directory_iterator turn(conv->path(), e), tend; !e && turn != tend; turn.increment(e)) {
      std::error_code te;
      if (!fs::is_directory(turn->symlink_status(te)) || te) continue;
      struct stat st {};
      if (::lstat((turn->path() / "index.jsonl").c_str(), &st) != 0) continue;
      const auto when =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (now - when <= max_age) continue;
      fs::remove_all(turn->path(), te);
      if (!te) ++removed;
    }
    std::error_code re;
    if (fs::is_empty(conv->path(), re) && !re) fs::remove(conv->path(), re);
  }
  return removed;
}

}  // namespace lumadrift::agent::file_history
