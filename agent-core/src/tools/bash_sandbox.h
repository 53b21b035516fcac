#pragma once
// Recognising, after the fact, that the OS sandbox blocked a shell command: the command's output is
// matched against the messages such refusals produce, refusals the system would make to the program
// itself are told apart, and the notes that explain the situation to the model are written here.
// Also the two ways a blocked command can be let out: the escalator the shell tool asks, and the
// one-off sandbox changes the permission gate authorised for a given command.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/sandbox/execution_delta.h"

namespace lumadrift::agent {

enum class EscalationKind { Filesystem, Network, Credentials };

// "Filesystem", "Network", "Credentials".
std::string_view escalation_kind_name(EscalationKind kind);
std::string_view escalation_kind_description(EscalationKind kind);

struct Denial {
  EscalationKind kind;
  std::string target;  // the output line, trimmed, at most 240 characters
  bool operator==(const Denial&) const = default;
};

// Authorised one-off changes, keyed by the command exactly as the model sent it and its workdir.
// Thread rules: any thread; one mutex held only for the list operation.
class ExecutionDeltas {
 public:
  void authorize(std::string command, std::optional<std::string> workdir, ExecutionDelta delta);
  std::optional<ExecutionDelta> take(std::string_view command, const std::optional<std::string>& workdir);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::pair<std::string, std::optional<std::string>>, ExecutionDelta>> entries_;
};

struct EscalationRequest {
  std::string command;
  std::string target;
  EscalationKind kind;
};

enum class EscalationOutcome { RunOnceOutside, AllowNetwork, Declined, Reported };

// Implemented by the permission gate; may ask the user and take as long as that takes.
class SandboxEscalator {
 public:
  virtual ~SandboxEscalator() = default;
  virtual EscalationOutcome escalate(const EscalationRequest& request) = 0;
};

namespace bash_sandbox {

std::optional<Denial> detect_denial(std::string_view scan_text, bool network_allowed);

// How often the network stack of the sandbox around `sandbox_pid` (the bubblewrap process) refused
// to send for want of a route or a listener: the sandbox's own record that a command tried to leave
// it. Nothing when the sandbox has no network namespace of its own or its counters cannot be read.
std::optional<uint64_t> refused_network_count(int sandbox_pid);
// The denial for a failed sandboxed command: as `detect_denial`, and without network also a
// network denial when the sandbox's counters moved (`network_refused`) though nothing was printed.
std::optional<Denial> sandbox_denial(std::string_view scan_text, bool network_allowed, bool network_refused);
bool names_blocked_path(std::string_view line, const path_policy::ReadClassifier& classifier);
// A failure no message marks as the sandbox's: a line saying "No such file or directory" (what a
// place outside bubblewrap's world gives) about a path the host has, or "Permission denied" (the
// kernel's rules) about one the host would read, write or create, where `outside_world` says the
// sandbox does not show the path. Relative paths are taken from `directory`, "~/" from the home
// folder.
std::optional<Denial> absent_path_denial(std::string_view scan_text, const std::filesystem::path& directory,
                                         const std::function<bool(const std::filesystem::path&)>& outside_world);
// A failure the sandbox caused by hiding a place it would otherwise show: a line saying "Permission
// denied" with a word that names (relative to `directory`, "~/" from the home folder) one of the
// places the run's world hid (`hidden`: a secrets file, a configuration file holding a credential),
// or something inside one. Such a file's name alone may tell nothing.
std::optional<Denial> hidden_path_denial(std::string_view scan_text, const std::filesystem::path& directory,
                                         const std::vector<std::filesystem::path>& hidden);
// A path the system refuses to this program as well, when every denial line of the output says so.
std::optional<std::filesystem::path> host_refusal(std::string_view scan_text, const std::filesystem::path& directory);

std::string note_delta(const ExecutionDelta& delta);
std::string note_denied(EscalationKind kind, bool declined);
std::string note_reported(EscalationKind kind);
std::string note_host_refused(const std::filesystem::path& path);

}  // namespace bash_sandbox
}  // namespace lumadrift::agent
