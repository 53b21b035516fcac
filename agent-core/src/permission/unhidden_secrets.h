#pragma once
// The user's yes to a sandbox that cannot hide the workspace's secrets files. The kernel's rules
// (the Landlock backend) grant the workspace whole, so a command there can read its ".env" or a
// tokenised ".npmrc" that bubblewrap's world would hide. Before such a command runs, the user is
// asked once, with the files named; the yes covers the conversation's session for those files, and
// a file found later is asked about again.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/src/permission/session_grants.h"
#include "agent-core/src/permission/types.h"

namespace lumadrift::agent::permission {

struct UnhiddenSecrets {
  std::vector<std::filesystem::path> files;  // not yet allowed, in path order
  std::string names;                         // "a, b, c and 2 more", relative to the workspace
  ForcedWarning warning;                     // what the user (or the judge) is asked
  // The session-grant keys that allow the files.
  std::vector<std::string> keys() const;
  // The model-facing text when the user said no.
  std::string refusal() const;
};

// The context's unhidden secrets files the grants do not allow yet; nothing when there are none.
std::optional<UnhiddenSecrets> unhidden_secrets(const GateContext& ctx, const SessionGrants& grants);

}  // namespace lumadrift::agent::permission
