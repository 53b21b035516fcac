#include "app/src/commands/chat/bash_copies.h"

#include <unicode/utf8.h>

#include <system_error>

#include "app/src/storage.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {

std::string BashCopies::copy_name(std::string_view storage_path, std::string_view name) {
  std::string prefix = "file";
  const auto stem = std::filesystem::path(std::string(storage_path)).stem().string();
  if (!stem.empty() && utf8_or_replacement(stem) == stem) {
    // The first 8 characters (not bytes) of the stem.
    const auto* s = reinterpret_cast<const uint8_t*>(stem.data());
    int32_t at = 0;
    for (int n = 0; n < 8 && at < static_cast<int32_t>(stem.size()); ++n) {
      UChar32 c = 0;
      U8_NEXT(s, at, static_cast<int32_t>(stem.size()), c);
    }
    prefix = stem.substr(0, static_cast<size_t>(at));
  }
  std::string safe;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c == '/' || c == '\\' || (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) {
      safe += '_';
    } else {
      safe.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return prefix + "-" + safe;
}

void BashCopies::apply(std::vector<ManifestAttachment>& entries) const {
  for (auto& entry : entries) {
    if (!is_data_file(entry.name)) continue;
    entry.bash_path.reset();
    if (!is_valid_storage_path(entry.storage_path)) continue;
    const auto source = attachments_dir_ / entry.storage_path;
    const auto destination = copy_dir_ / copy_name(entry.storage_path, entry.name);

    // The scratch folder is the shell's own: a link planted there must not redirect the copy.
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(copy_dir_, ec))) continue;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(destination, ec))) {
      std::filesystem::remove(destination, ec);
      if (ec) continue;
    }
    ec.clear();
    const auto source_size = std::filesystem::file_size(source, ec);
    if (ec) continue;
    std::error_code dest_ec;
    const auto dest_size = std::filesystem::file_size(destination, dest_ec);
    if (dest_ec || dest_size != source_size) {
      std::filesystem::create_directories(copy_dir_, ec);
      if (ec) continue;
      std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        LD_LOG_WARN("📎 [attachment] Could not copy {} for bash: {}", entry.name, ec.message());
        continue;
      }
    }
    entry.bash_path = utf8_or_replacement(destination.string());
  }
}

}  // namespace lumadrift::app::chat
