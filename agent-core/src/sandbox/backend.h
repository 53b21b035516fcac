#pragma once
// The operating-system sandbox this machine offers: bubblewrap, found at a fixed place and proven to
// work by one probe per process; and the deny placeholder, the empty unreadable file bound over a
// sensitive file to hide it.

#include <filesystem>
#include <optional>
#include <string>

namespace lumadrift::agent::sandbox {

struct SandboxBackend {
  enum class Kind { Bubblewrap, Seatbelt };
  Kind kind = Kind::Bubblewrap;
  std::filesystem::path program;  // bubblewrap only

  // "bubblewrap" or "seatbelt", as the sandbox status reports it.
  std::string name() const { return kind == Kind::Bubblewrap ? "bubblewrap" : "seatbelt"; }
  bool operator==(const SandboxBackend&) const = default;
};

// The first of /usr/bin/bwrap, /bin/bwrap, /usr/local/bin/bwrap that exists, when it passes the
// probe; computed once per process.
std::optional<SandboxBackend> detect_backend();
// Whether `program` can build a sandbox here (runs `true` inside one).
bool bubblewrap_works(const std::filesystem::path& program);

// "lumadrift-sandbox-{uid}/deny-placeholder" under XDG_RUNTIME_DIR or the temporary folder, made
// once per process; nothing when it cannot be made safely (the folder belongs to someone else or is
// open to others, the file is not an empty regular file of ours).
std::optional<std::filesystem::path> deny_placeholder();
// The same without the once-per-process cache, under `base` (for tests).
std::optional<std::filesystem::path> make_deny_placeholder(const std::filesystem::path& base);

// The networked sandbox's resolver configuration beside the deny placeholder, naming the user-mode
// stack's resolver (search and option lines of the system's kept); made once per process, nothing
// when it cannot be made safely.
std::optional<std::filesystem::path> sandbox_resolver_file();
// The same without the once-per-process cache, in `dir`. The file is named by its content and never
// replaced once there: sandboxes of other processes of this user bind it while they start, and a
// file renamed over it would leave them binding a deleted one.
std::optional<std::filesystem::path> lay_sandbox_resolver_file(const std::filesystem::path& dir);

}  // namespace lumadrift::agent::sandbox
