#pragma once
// The operating-system sandbox this machine offers: bubblewrap, found at a fixed place and proven to
// work by one probe per process, or where it cannot start (no unprivileged user namespaces) the
// kernel's Landlock with the system-call filter; and the deny placeholder, the empty unreadable file
// bound over a sensitive file to hide it.

#include <filesystem>
#include <optional>
#include <string>

namespace lumadrift::agent::sandbox {

struct SandboxBackend {
  enum class Kind { Bubblewrap, Seatbelt, Landlock };
  Kind kind = Kind::Bubblewrap;
  std::filesystem::path program;  // bubblewrap only

  // "bubblewrap", "seatbelt" or "landlock", as the sandbox status reports it.
  std::string name() const {
    return kind == Kind::Bubblewrap ? "bubblewrap" : kind == Kind::Landlock ? "landlock" : "seatbelt";
  }
  bool operator==(const SandboxBackend&) const = default;
};

// The first of /usr/bin/bwrap, /bin/bwrap, /usr/local/bin/bwrap that exists, when it passes the
// probe; else Landlock when the kernel has it and the system-call filter can be built; computed
// once per process.
std::optional<SandboxBackend> detect_backend();
// Whether the kernel's rules can confine a command here (runs `true` under them, with the filter).
bool landlock_works();
// The same choice with bubblewrap's probe result given (for tests).
std::optional<SandboxBackend> choose_backend(const std::optional<std::filesystem::path>& working_bubblewrap);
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

// A read-only file beside the deny placeholder holding `text`, named "{prefix}-{hash of text}" and,
// like the resolver file, never replaced once there; nothing when it cannot be made safely.
std::optional<std::filesystem::path> sandbox_content_file(std::string_view prefix, const std::string& text);
std::optional<std::filesystem::path> lay_content_file(const std::filesystem::path& dir, std::string_view prefix,
                                                      const std::string& text);

}  // namespace lumadrift::agent::sandbox
