#pragma once
// Replacing a file whole: the bytes go to a temporary file beside the target, which is renamed over
// it, so readers see the old content or the new, never a part.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace lumadrift {

struct ReplaceOptions {
  // The temporary's permission bits; the umask applies unless `exact_mode`.
  mode_t mode = 0600;
  bool exact_mode = false;
  // The bytes are on disk before the rename, so a crash cannot leave the name on a short file.
  bool sync = true;
  // The rename itself is on disk before the call returns.
  bool sync_folder = false;
  // The temporary's path; absent: a unique hidden name beside the target. A unique temporary is
  // created afresh (never an existing file or a link); a named one is truncated when it exists.
  std::optional<std::filesystem::path> temp;
  // An existing target is kept as it is: the temporary is linked in only where the name is free (a
  // file others may be using is never swapped under them).
  bool keep_existing = false;
};

// What failed: writing (and flushing) the temporary, or renaming it over the target (linking it in). The temporary
// never outlives a failure.
struct ReplaceError {
  bool renaming = false;
  std::error_code code;
  explicit operator bool() const { return static_cast<bool>(code); }
};

ReplaceError try_replace_file(const std::filesystem::path& target, std::string_view bytes,
                              const ReplaceOptions& options = {});
// Throws Error with the system's message.
void replace_file(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options = {});
inline void replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                         const ReplaceOptions& options = {}) {
  replace_file(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

}  // namespace lumadrift
