#pragma once
// Turns a shell session's spawn spec into one that starts the shell inside bubblewrap. The argument
// list is built by one function in one fixed order; later binds win over earlier ones for the same
// place, so the order is what keeps home start-up files read-only and sensitive files hidden even
// below a writable root. Git folders below the roots are kept by the git guard on the host side
// (git_guard.h), whatever ran the command.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/src/process_api/spawn_spec.h"
#include "agent-core/src/sandbox/backend.h"
#include "agent-core/src/sandbox/policy.h"
#include "platform/base/error.h"

namespace lumadrift::agent::sandbox {

class SandboxError : public Error {
 public:
  using Error::Error;
};

// The writable roots in canonical form, in policy order, without duplicates. Throws SandboxError
// ("writable root {} is not an existing absolute directory", "refusing to make the filesystem root
// writable").
std::vector<std::filesystem::path> canonical_roots(const SandboxPolicy& policy);

// The descriptor bubblewrap reads the system-call filter from, and those of a networked run's
// report, start signal and lifeline (see process_api/user_network.h).
inline constexpr int kFilterFd = 3;
inline constexpr int kInfoFd = 4;
inline constexpr int kBlockFd = 5;
inline constexpr int kSyncFd = 6;

struct BubblewrapPlan {
  std::vector<std::string> args;
  // The places of the host the world hides where it would otherwise show them (a secrets file in
  // the workspace, a credential store): a command that fails on one was refused by the sandbox.
  std::vector<std::filesystem::path> hidden;
};

// The bubblewrap arguments for `policy` around `spec` (everything after the program name); `filter`
// set: the command runs under the system-call filter handed over on kFilterFd.
std::vector<std::string> bubblewrap_args(const SandboxPolicy& policy, const SpawnSpec& spec,
                                         const std::filesystem::path& mask_source,
                                         const std::optional<std::string>& filter = std::nullopt);

// The same as a plan; `resolver` is bound over the system's resolver configuration in a networked
// run.
BubblewrapPlan bubblewrap_plan(const SandboxPolicy& policy, const SpawnSpec& spec,
                               const std::filesystem::path& mask_source, const std::optional<std::string>& filter,
                               const std::optional<std::filesystem::path>& resolver);

// The kernel's rules for `policy` (the Landlock backend): the system folders, the loader's folders,
// /proc and the toolchain places to read (the writable ones, with the roots, to change), the
// private folders' exceptions, the git identity and the shell's devices.
KernelConfinement kernel_confinement(const SandboxPolicy& policy);

// The places of the host's file system the backend shows a command under `policy`, as they are
// there (/dev, /proc and /sys count as shown: what a command sees of them is the sandbox's own).
std::vector<std::filesystem::path> world_places(const SandboxBackend& backend, const SandboxPolicy& policy);
// Whether `path` (as written, and with its existing part resolved on the host) lies outside every
// place of `world`: the home folder but its toolchain places, /var, /srv, /mnt, the host's /tmp and
// /run.
bool outside_world(const std::vector<std::filesystem::path>& world, const std::filesystem::path& path);

// The wrapped spec: the backend's program with the arguments; working folder and environment kept.
// With Landlock the command itself, its environment without the desktop session's variables and
// with the git identity, and the rules to start it under. The Seatbelt backend is never detected
// on this platform and is refused.
// `hidden` set: it receives the places the world hides (see BubblewrapPlan; none with Landlock).
SpawnSpec wrap(const SandboxBackend& backend, const SandboxPolicy& policy, SpawnSpec spec,
               std::vector<std::filesystem::path>* hidden = nullptr);

// The files and folders in `workspace` that a command must not read, which a backend granting the
// workspace whole (Landlock) cannot hide: what bubblewrap's world hides there (secrets files by
// name, configuration files holding a credential, the private folders and, when the workspace holds
// the home folder, other programs' data). Every folder is looked at, however many there are.
std::vector<std::filesystem::path> unhideable_secrets(const std::filesystem::path& workspace);

}  // namespace lumadrift::agent::sandbox
