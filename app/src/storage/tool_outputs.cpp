#include "app/src/storage/tool_outputs.h"

#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/log/logger.h"

namespace lumadrift::app::tool_outputs {
namespace fs = std::filesystem;
namespace {

std::chrono::system_clock::time_point mtime_of(const struct stat& st) {
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace

std::optional<fs::path> root(const AppDirs& dirs) {
  if (!dirs.cache_dir) return std::nullopt;
  try {
    fs::path cache = dirs.cache_dir();
    if (cache.empty()) return std::nullopt;
    return cache / "tool-outputs";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

size_t sweep(const fs::path& root, std::chrono::nanoseconds max_age, std::chrono::system_clock::time_point now) {
  size_t removed = 0;
  std::error_code ec;
  // A link in place of the root would take the sweep into a folder that is not ours.
  if (fs::is_symlink(fs::symlink_status(root, ec))) return 0;
  fs::directory_iterator conversations(root, ec);
  if (ec) return 0;
  for (; conversations != fs::directory_iterator(); conversations.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& conversation = *conversations;
    std::error_code type_ec;
    if (!conversation.is_directory(type_ec) || conversation.is_symlink(type_ec)) continue;
    std::error_code list_ec;
    fs::directory_iterator files(conversation.path(), list_ec);
    if (list_ec) continue;
    for (; files != fs::directory_iterator(); files.increment(list_ec)) {
      if (list_ec) break;
      const fs::path& file = files->path();
      struct stat st;
      if (::lstat(file.c_str(), &st) != 0) continue;
      auto modified = mtime_of(st);
      if (modified > now) continue;
      if (now - modified > max_age && ::unlink(file.c_str()) == 0) ++removed;
    }
    // Succeeds only when the folder is empty now.
    ::rmdir(conversation.path().c_str());
  }
  return removed;
}

std::optional<fs::path> conversation_dir(const fs::path& root, std::string_view conversation_id) {
  if (!accept_conversation_folder_id(conversation_id, "tool outputs")) return std::nullopt;
  return root / std::string(conversation_id);
}

void remove_conversation(const fs::path& root, std::string_view conversation_id) {
  auto dir = conversation_dir(root, conversation_id);
  if (!dir) return;
  // The root's parent is the cache folder: a link planted in place of the root or the conversation's
  // folder is never followed.
  if (const std::error_code ec = remove_tree_within(root.parent_path(), *dir)) {
    LD_LOG_WARN("🧹 [tool_outputs] Could not remove {}: {}", dir->string(), ec.message());
  }
}

}  // namespace lumadrift::app::tool_outputs
