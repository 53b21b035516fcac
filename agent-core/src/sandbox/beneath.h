#pragma once
// Changes the program makes below a writable root on a sandboxed command's behalf (moving an entry
// aside, replacing a file, removing a temporary). The command controls every folder below the root,
// so no path there is trusted: each operation starts from a descriptor of the root and opens the
// way one component at a time without following any link (openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS where the kernel has it, else openat with O_NOFOLLOW per component), then
// acts relative to the last folder's descriptor. A link met on the way is what gets moved aside:
// it is never followed.
//
// Failures throw tools::IoError with the system's reason.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/files/link_free.h"

namespace lumadrift::agent::sandbox {

// Where moved entries go: a folder of this name at the top of the root (or, on another file
// system, in the entry's own folder); nothing there has a name git reads.
inline constexpr const char* kQuarantineName = ".lumadrift-quarantine";

struct MovedAside {
  std::filesystem::path from;  // absolute: what was moved (the link in the way, if there was one)
  std::filesystem::path to;    // absolute
};

class Beneath {
 public:
  // `root` must be an absolute folder path without links (a canonical writable root).
  explicit Beneath(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  int fd() const { return root_fd_.get(); }

  // The folder `rel` (relative, without "." or ".."; empty: the root) opened O_PATH. ELOOP when a
  // component is a link, ENOTDIR when one is not a folder.
  tools::UniqueFd open_dir(const std::filesystem::path& rel) const;

  // Moves the entry at `rel` into the quarantine under a fresh name. When a component on the way
  // is a link or not a folder, that component is moved instead. Nothing: the entry is gone.
  std::optional<MovedAside> move_aside(const std::filesystem::path& rel) const;

  // Replaces the regular file (or nothing) at `rel` with `bytes`: a temporary in the same folder,
  // renamed over the name; the temporary is removed on failure.
  void replace(const std::filesystem::path& rel, std::string_view bytes, mode_t mode = 0644) const;

  // `path` relative to the root, when it lies below it (lexically; no link is resolved).
  std::optional<std::filesystem::path> relative(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
  tools::UniqueFd root_fd_;
};

}  // namespace lumadrift::agent::sandbox
