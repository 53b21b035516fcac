#include "app/src/turn/bash_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agent-core/src/files/link_free.h"
#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/policy/path_policy.h"

#include "app/src/storage/storage.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {

std::string BashCopies::copy_name(std::string_view storage_path, std::string_view name) {
  std::string prefix = "file";
  const auto stem = std::filesystem::path(std::string(storage_path)).stem().string();
  if (!stem.empty() && utf8_or_replacement(stem) == stem) {
    prefix = utf8_prefix(stem, 8);  // characters, not bytes
  }
  std::string safe;
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const char32_t c = utf8::decode(name, i);  // a broken byte is kept as it is
    if (c == '/' || c == '\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      safe += '_';
    } else {
      safe.append(name.substr(start, i - start));
    }
  }
  return prefix + "-" + safe;
}

void BashCopies::apply(std::vector<ManifestAttachment>& entries) const {
  // The scratch folder is the shell's own, and a sandboxed command may plant or swap links there at
  // any moment: the copies' folder is reached without following a link, and each copy is written
  // under a temporary name and renamed into place, so no link there can redirect the bytes.
  const auto copy_dir = agent::path_policy::resolve_physical(copy_dir_.parent_path()) / copy_dir_.filename();
  for (auto& entry : entries) {
    if (!is_data_file(entry.name)) continue;
    entry.bash_path.reset();
    if (!is_valid_storage_path(entry.storage_path)) continue;
    const auto source = attachments_dir_ / entry.storage_path;
    const auto destination = copy_dir / copy_name(entry.storage_path, entry.name);
    try {
      agent::tools::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      struct stat source_stat {};
      if (in.get() < 0 || ::fstat(in.get(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) continue;
      agent::tools::create_dirs_link_free(copy_dir);
      struct stat dest_stat {};
      const bool same = ::lstat(destination.c_str(), &dest_stat) == 0 && S_ISREG(dest_stat.st_mode) &&
                        dest_stat.st_size == source_stat.st_size;
      if (!same) {
        if (::lstat(destination.c_str(), &dest_stat) == 0 && S_ISLNK(dest_stat.st_mode)) {
          agent::tools::UniqueFd dir = agent::tools::open_link_free(copy_dir, O_PATH | O_DIRECTORY);
          ::unlinkat(dir.get(), destination.filename().c_str(), 0);
        }
        agent::tools::replace_file_link_free(destination, [&](int out) { agent::tools::copy_all(in.get(), out); });
      }
    } catch (const Error& e) {
      LD_LOG_WARN("📎 [attachment] Could not copy {} for bash: {}", entry.name, e.message());
      continue;
    }
    entry.bash_path = utf8_or_replacement(destination.string());
  }
}

}  // namespace lumadrift::app::chat
